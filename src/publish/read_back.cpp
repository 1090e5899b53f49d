#include "publish/read_back.h"

#include <cstring>
#include <set>
#include <system_error>

#include "archive/entry_names.h"
#include "archive/zip_archive.h"
#include "publish/fault_words.h"

namespace publish {

namespace {

constexpr size_t kCompareChunk = 256 * 1024;

bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  InputFile left(a);
  InputFile right(b);
  std::vector<uint8_t> x(kCompareChunk);
  std::vector<uint8_t> y(kCompareChunk);
  for (;;) {
    // Reads may come back short; fill both chunks before comparing.
    size_t nx = 0;
    size_t ny = 0;
    for (size_t got; nx < x.size() && (got = left.Read(x.data() + nx, x.size() - nx)) > 0;) nx += got;
    for (size_t got; ny < y.size() && (got = right.Read(y.data() + ny, y.size() - ny)) > 0;) ny += got;
    if (nx != ny || std::memcmp(x.data(), y.data(), nx) != 0) return false;
    if (nx == 0) return true;
  }
}

String Quoted(const String& name) { return L"\"" + name + L"\""; }

}  // namespace

std::vector<String> ReadBackDifferences(const std::filesystem::path& archive, const std::vector<ReleaseFile>& files,
                                        const std::filesystem::path& scratch) {
  std::vector<String> differences;
  archive::ZipArchive unzipper;
  try {
    unzipper.Open(PathToString(std::filesystem::absolute(archive)));
  } catch (const archive::ArchiveError& e) {
    differences.push_back(L"the updater cannot open the archive: " + Utf8ToString(ArchiveFaultWords(e.fault())));
    return differences;
  }
  std::set<String> expected;
  for (const ReleaseFile& f : files) expected.insert(f.name);
  for (int i = 0; i < unzipper.Count(); ++i) {
    const String target = archive::TargetFileName(unzipper.Items(i).name);
    if (expected.count(target) == 0) differences.push_back(L"the archive holds the unexpected entry " + Quoted(unzipper.Items(i).name));
  }
  // The updater's own unpacking, into the scratch folder.
  unzipper.ExtractInto(L"*", PathToString(std::filesystem::absolute(scratch)));
  unzipper.Close();

  for (const ReleaseFile& f : files) {
    const std::filesystem::path unpacked = scratch / f.path.filename();
    std::error_code error;
    if (!std::filesystem::is_regular_file(unpacked, error)) {
      differences.push_back(Quoted(f.name) + L": the updater's unpacking did not write it");
    } else if (!SameBytes(f.path, unpacked)) {
      differences.push_back(Quoted(f.name) + L": the updater's unpacking wrote other bytes than the release holds");
    } else if (ReadFileStamp(unpacked).readOnly != f.stamp.readOnly) {
      differences.push_back(Quoted(f.name) + L": the updater's unpacking gave it another read-only attribute");
    }
  }
  return differences;
}

}  // namespace publish
