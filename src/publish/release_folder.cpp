/*
 * Reads the release folder once and sorts each entry into either a file to publish or a problem
 * line. Entries whose name is not valid UTF-8, links, subfolders, non-regular files, names that
 * FileNameProblem rejects, and an updater-named file that ReleaseUpdater refuses become problems
 * and are left out of the files. Every other entry is recorded with its size and stamp, and its
 * name is grouped under a case-insensitive key. After the pass, each group of two or more names
 * adds one more problem. Both lists are sorted at the end, so the result does not depend on the
 * order the directory yields.
 */
#include "publish/release_folder.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "publish/name_rules.h"

namespace publish {

namespace {

String Quoted(const String& name) { return L"\"" + name + L"\""; }

}  // namespace

ReleaseScan ScanReleaseFolder(const std::filesystem::path& folder) {
  ReleaseScan scan;
  std::error_code error;
  // The error_code forms turn failures into a PublishFileError that names the folder, instead of a
  // filesystem_error.
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw PublishFileError("cannot read the release folder " + folder.string() + ": " + error.message());
  std::map<String, std::vector<String>> byCaseKey;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) throw PublishFileError("cannot read the release folder " + folder.string() + ": " + error.message());
    const std::filesystem::path& path = it->path();
    const std::u8string raw = path.filename().u8string();
    const std::string utf8(raw.begin(), raw.end());
    const String name = PathToString(path.filename());
    // Checked first, since no later message could quote the name faithfully in the archive.
    if (!archive::IsValidUtf8(utf8)) {
      scan.problems.push_back(Quoted(name) + L": the name is no valid UTF-8, so the archive cannot carry it");
      continue;
    }
    // A link would publish whatever it points to (any file the vendor's
    // account can read), under the link's name.
    if (IsLink(path)) {
      std::error_code unreadable;
      // The target is only for the message; when it cannot be read, the message omits it.
      const std::filesystem::path target = std::filesystem::read_symlink(path, unreadable);
      scan.problems.push_back(Quoted(name) + L": a symbolic link" +
                              (unreadable ? String() : L" (to " + PathToString(target) + L")") +
                              L"; only files that the release folder itself holds are published, never what a link "
                              L"points to: copy the file into the release folder");
      continue;
    }
    if (it->is_directory(error)) {
      scan.problems.push_back(Quoted(name) + L": a subfolder; the updater writes every file flat into the "
                                             L"installation folder and drops folder names, so its files would "
                                             L"land beside the others");
      continue;
    }
    if (!it->is_regular_file(error)) {
      scan.problems.push_back(Quoted(name) + L": not a regular file");
      continue;
    }
    const String problem = FileNameProblem(name);
    if (!problem.empty()) {
      scan.problems.push_back(Quoted(name) + L": the name " + problem);
      continue;
    }
    // The updater's own name is for an updater of ours alone, the one file
    // the updater checks before it takes its place.
    if (IsUpdaterFileName(name)) {
      // An updater-named file that ReleaseUpdater accepts is both kept as scan.updater and
      // published like any other file.
      ShippedUpdater shipped = ReleaseUpdater(path, utf8);
      if (!shipped.target) {
        scan.problems.push_back(Quoted(name) + L": the updater's own file name, but no updater of ours: " +
                                Utf8ToString(shipped.why) + L"; " + Utf8ToString(kPassedOver));
        continue;
      }
      scan.updater = std::move(shipped);
    }
    // Only names that passed every check are grouped, so a case clash is reported among published
    // files alone; the clashing files still stay in the list.
    byCaseKey[archive::FileNameCaseKey(name)].push_back(name);
    ReleaseFile file;
    file.name = name;
    file.utf8Name = utf8;
    file.path = path;
    file.size = it->file_size(error);
    if (error) throw PublishFileError("cannot read the size of " + path.string() + ": " + error.message());
    file.stamp = ReadFileStamp(path);
    scan.files.push_back(std::move(file));
  }
  for (auto& [key, names] : byCaseKey) {
    if (names.size() < 2) continue;
    // Sorting within a group makes the line read the same on every run.
    std::sort(names.begin(), names.end());
    String line;
    for (const String& n : names) line += (line.empty() ? L"" : L", ") + Quoted(n);
    scan.problems.push_back(line + L": names equal when letter case is ignored; on Windows they are one file, "
                                   L"and the later entry would overwrite the earlier");
  }
  std::sort(scan.problems.begin(), scan.problems.end());
  // Files are ordered by their UTF-8 bytes, not by String, so the order follows the bytes of the
  // names as stored.
  std::sort(scan.files.begin(), scan.files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.utf8Name < b.utf8Name; });
  return scan;
}

}  // namespace publish
