#pragma once
// Reading a written update archive back exactly as the updater will: with
// its unzip component and decoders, unpacked into a scratch folder.
#include <filesystem>
#include <vector>

#include "framework/text.h"
#include "publish/release_folder.h"

namespace publish {

// Opens `archive` with the updater's unzip component, unpacks it into the
// empty folder `scratch` and compares every file byte for byte, and its
// read-only attribute, with the release. One line for each difference;
// empty when the updater would install exactly the release.
std::vector<String> ReadBackDifferences(const std::filesystem::path& archive, const std::vector<ReleaseFile>& files,
                                        const std::filesystem::path& scratch);

}  // namespace publish
