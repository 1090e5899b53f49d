#pragma once
// Reading a written update archive back exactly as the updater will: with
// its unzip component and decoders, unpacked into a scratch folder.
#include <filesystem>
#include <optional>
#include <vector>

#include "framework/text.h"
#include "publish/release_folder.h"
#include "signature/verifier.h"

namespace publish {

// What a directory signature is checked for: the version text and the key.
struct DirectoryKey {
  String version;
  signature::PublicKey key;
};

// Opens `archive` with the updater's unzip component, unpacks it into the
// empty folder `scratch` and compares every file byte for byte, and its
// read-only attribute, with the release; each file's recorded SHA-256 must
// be that of its bytes, and with `directoryKey` the archive's directory
// signature must pass the updater's check. One line for each difference;
// empty when the updater would install exactly the release.
std::vector<String> ReadBackDifferences(const std::filesystem::path& archive, const std::vector<ReleaseFile>& files,
                                        const std::filesystem::path& scratch,
                                        const std::optional<DirectoryKey>& directoryKey = std::nullopt);

}  // namespace publish
