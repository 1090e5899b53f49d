#pragma once
// Whether an archive is ready for clients that fetch only the entries whose
// files changed: every file's SHA-256 recorded in the central directory, and
// for builds with a signing key the directory signed. Archives without them
// stay valid; clients then download them whole.
#include <cstddef>
#include <filesystem>
#include <string>

#include "archive/sha256.h"
#include "archive/zip_entry.h"
#include "framework/text.h"
#include "signature/verifier.h"

namespace archive {
class ZipArchive;
}

namespace publish {

class SiteVerification;

// What an archive records for range downloads, as list shows it.
std::string RangeReadinessWords(const archive::ZipArchive& unzipper);

// The recorded hashes of the entries verify decoded, against their data.
class RecordedHashCheck {
 public:
  // One file entry that decoded to data of `sha256`; names a mismatch.
  void Add(SiteVerification& v, const archive::ZipEntry& entry, const archive::Sha256Digest& sha256);
  // The line that sums up the archive's recorded hashes; `shown` is its
  // site path. Nothing when a mismatch has been named.
  void Report(SiteVerification& v, const std::string& shown, const archive::ZipArchive& unzipper) const;

 private:
  size_t recorded_ = 0;
  size_t matching_ = 0;
};

// The directory signature of the archive at `archive` against `key`: a line
// when it verifies or is not there, a problem when it does not verify.
void CheckDirectorySignature(SiteVerification& v, const String& version, const std::filesystem::path& archive,
                             const signature::PublicKey& key);

}  // namespace publish
