/*
 * Reads a written archive back through the updater's unzip component and lists each way it differs
 * from the release. ReadBackDifferences opens it, names entries that map to no release file, and
 * keeps each entry's recorded hash by target name. With a key, it checks the directory signature.
 * It then extracts everything into scratch. For each release file, only the first failing check is
 * reported, in this order: present, same bytes, recorded hash matches, same read-only attribute.
 */
#include "publish/read_back.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "archive/entry_names.h"
#include "archive/sha256.h"
#include "archive/zip_archive.h"
#include "publish/fault_words.h"
#include "signature/directory_check.h"

namespace publish {

namespace {

constexpr size_t kCompareChunk = 256 * 1024;

// The SHA-256 of `a` when `b` holds the same bytes.
std::optional<archive::Sha256Digest> SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  // One pass both compares the two files and hashes the left one, so a match comes with its
  // digest.
  InputFile left(a);
  InputFile right(b);
  std::vector<uint8_t> x(kCompareChunk);
  std::vector<uint8_t> y(kCompareChunk);
  archive::Sha256 sha256;
  for (;;) {
    // Reads may come back short; fill both chunks before comparing.
    size_t nx = 0;
    size_t ny = 0;
    // Each loop stops at a full chunk or when Read returns 0 at end of file.
    for (size_t got; nx < x.size() && (got = left.Read(x.data() + nx, x.size() - nx)) > 0;) nx += got;
    for (size_t got; ny < y.size() && (got = right.Read(y.data() + ny, y.size() - ny)) > 0;) ny += got;
    // Unequal counts mean one file ended before the other.
    if (nx != ny || std::memcmp(x.data(), y.data(), nx) != 0) return std::nullopt;
    // Both files ended together after equal chunks, so the digest covers the whole file.
    if (nx == 0) return sha256.Finish();
    sha256.Update(x.data(), nx);
  }
}

String Quoted(const String& name) { return L"\"" + name + L"\""; }

}  // namespace

std::vector<String> ReadBackDifferences(const std::filesystem::path& archive, const std::vector<ReleaseFile>& files,
                                        const std::filesystem::path& scratch,
                                        const std::optional<DirectoryKey>& directoryKey) {
  std::vector<String> differences;
  archive::ZipArchive unzipper;
  try {
    unzipper.Open(PathToString(std::filesystem::absolute(archive)));
  } catch (const archive::ArchiveError& e) {
    differences.push_back(L"the updater cannot open the archive: " + Utf8ToString(ArchiveFaultWords(e.fault())));
    // Nothing else can be checked without an open archive, so this is the only line.
    return differences;
  }
  std::set<String> expected;
  for (const ReleaseFile& f : files) expected.insert(f.name);
  std::map<String, std::optional<archive::Sha256Digest>> recorded;  // by target name
  for (int i = 0; i < unzipper.Count(); ++i) {
    const String target = archive::TargetFileName(unzipper.Items(i).name);
    // Entries are matched by target name but reported by their name in the archive.
    if (expected.count(target) == 0) differences.push_back(L"the archive holds the unexpected entry " + Quoted(unzipper.Items(i).name));
    // When two entries map to one target, the later entry's hash is kept.
    recorded[target] = unzipper.Items(i).recordedSha256;
  }
  if (directoryKey) {
    const std::optional<signature::Fault> fault =
        signature::CheckArchiveDirectory(unzipper, directoryKey->version, directoryKey->key);
    if (!fault) {
      differences.push_back(L"the archive carries no directory signature");
    } else if (*fault != signature::Fault::kNone) {
      differences.push_back(L"the updater's check refuses the archive's directory signature: " +
                            Utf8ToString(SignatureFaultWords(*fault)));
    }
  }
  // The updater's own unpacking, into the scratch folder.
  unzipper.ExtractInto(L"*", PathToString(std::filesystem::absolute(scratch)));
  unzipper.Close();

  for (const ReleaseFile& f : files) {
    // Each file is looked for directly under scratch by its last path component.
    const std::filesystem::path unpacked = scratch / f.path.filename();
    std::error_code error;
    if (!std::filesystem::is_regular_file(unpacked, error)) {
      differences.push_back(Quoted(f.name) + L": the updater's unpacking did not write it");
    } else if (const std::optional<archive::Sha256Digest> sha256 = SameBytes(f.path, unpacked); !sha256) {
      differences.push_back(Quoted(f.name) + L": the updater's unpacking wrote other bytes than the release holds");
    } else if (recorded[f.name] != sha256) {
      differences.push_back(Quoted(f.name) + L": the SHA-256 the archive records is not that of its bytes");
    } else if (ReadFileStamp(unpacked).readOnly != f.stamp.readOnly) {
      differences.push_back(Quoted(f.name) + L": the updater's unpacking gave it another read-only attribute");
    }
  }
  return differences;
}

}  // namespace publish
