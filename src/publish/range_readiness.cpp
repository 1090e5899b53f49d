/*
 * Judges whether an archive lets clients fetch only changed entries. It counts the file entries,
 * skipping directories, and those that carry a recorded SHA-256, and it looks for a directory
 * signature in the archive comment. RangeReadinessWords turns this into list's short verdict.
 * RecordedHashCheck tallies, over one Add per decoded file entry, how many recorded hashes exist
 * and how many match; Report must come after all Adds to sum them up. CheckDirectorySignature
 * opens the archive on its own and verifies the signature against a key.
 */
#include "publish/range_readiness.h"

#include "archive/zip_archive.h"
#include "publish/fault_words.h"
#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "publish/site_verification.h"
#include "signature/directory_check.h"

namespace publish {

namespace {

// Counts of non-directory entries and of those among them with a recorded hash.
struct Recorded {
  size_t files = 0;
  size_t hashed = 0;
};

Recorded RecordedHashes(const archive::ZipArchive& unzipper) {
  Recorded r;
  for (int i = 0; i < unzipper.Count(); ++i) {
    const archive::ZipEntry& e = unzipper.Items(i);
    if (archive::IsDirectoryEntry(e)) continue;
    ++r.files;
    if (e.recordedSha256) ++r.hashed;
  }
  return r;
}

bool DirectorySigned(const archive::ZipArchive& unzipper) {
  return signature::DirectorySignatureIn(unzipper.Comment()).has_value();
}

}  // namespace

std::string RangeReadinessWords(const archive::ZipArchive& unzipper) {
  const Recorded r = RecordedHashes(unzipper);
  // One file without a hash already means a whole download. For example, 2 of 3 hashed gives "no
  // recorded hashes", as does an archive with no files.
  if (r.files == 0 || r.hashed < r.files) return "no recorded hashes: downloaded whole";
  return DirectorySigned(unzipper) ? "recorded hashes, directory signed" : "recorded hashes";
}

void RecordedHashCheck::Add(SiteVerification& v, const archive::ZipEntry& entry, const archive::Sha256Digest& sha256) {
  if (!entry.recordedSha256) return;
  ++recorded_;
  // Only entries that carry a hash are counted, so recorded_ can stay below the archive's file
  // count.
  if (*entry.recordedSha256 == sha256) {
    ++matching_;
    return;
  }
  // A mismatch leaves matching_ below recorded_, which makes Report print no ranges line.
  v.Problem("entry " + Quoted(entry.name) + ": its recorded SHA-256 is not that of its data: clients that fetch "
            "only changed files refuse it, or keep an installed file that differs from it");
}

void RecordedHashCheck::Report(SiteVerification& v, const std::string& shown,
                               const archive::ZipArchive& unzipper) const {
  const Recorded r = RecordedHashes(unzipper);
  if (r.hashed == 0) {
    v.Line("ranges:", "no recorded hashes: clients download " + shown + " whole");
  } else if (r.hashed < r.files) {
    // For example, 2 of 3 hashed reads "only 2 of 3 files carry a recorded SHA-256".
    v.Line("ranges:", "only " + std::to_string(r.hashed) + " of " + std::to_string(r.files) +
                          " files carry a recorded SHA-256: clients download " + shown + " whole");
  } else if (matching_ == recorded_) {
    v.Line("ranges:", "every file carries a recorded SHA-256 (" + std::to_string(matching_) +
                          " match their decoded data)" +
                          (DirectorySigned(unzipper) ? " and the directory is signed" : "") +
                          ": clients fetch only the files that changed");
  }
}

void CheckDirectorySignature(SiteVerification& v, const String& version, const std::filesystem::path& archive,
                             const signature::PublicKey& key) {
  const std::string shown = "qx/" + StringToUtf8(version) + "/update.zip";
  const std::string fingerprint = "the key SHA-256 " + KeyFingerprint(key);
  archive::ZipArchive unzipper;
  try {
    unzipper.Open(PathToString(std::filesystem::absolute(archive)));
  } catch (const archive::ArchiveError&) {
    // No line here, so an archive that cannot be opened is not reported twice.
    return;  // named by the archive's own check
  }
  // There are three outcomes: no value when there is no signature, kNone when it verifies, and any
  // other fault when it does not.
  const std::optional<signature::Fault> fault = signature::CheckArchiveDirectory(unzipper, version, key);
  if (!fault) {
    v.Line("directory:", shown + " carries no directory signature: builds with a signing key download it whole");
  } else if (*fault == signature::Fault::kNone) {
    v.Line("directory:", "the directory signature of " + shown + " verifies with " + fingerprint);
  } else {
    v.Problem("the directory signature of " + shown + " does not verify with " + fingerprint + ": " +
              SignatureFaultWords(*fault) + "; builds with this key download it whole");
  }
}

}  // namespace publish
