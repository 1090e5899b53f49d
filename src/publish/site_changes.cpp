/*
 * Makes temporary names beside targets and keeps SiteChanges' list of the paths a publish made;
 * the destructor removes them newest first unless Keep has emptied the list.
 */
#include "publish/site_changes.h"

#include <algorithm>
#include <system_error>

#include "publish/release_files.h"
#include "publish/scratch_files.h"

namespace publish {

namespace fs = std::filesystem;

fs::path PartialNameBeside(const fs::path& target) {
  const String name = PathToString(target.filename());
  const String hex = RandomHex();
  const size_t dot = name.find(L'.');
  // The first dot splits the name: "update.zip" gives "update-<hex>.partial.zip", "a.tar.gz" gives
  // "a-<hex>.partial.tar.gz", and a name with no dot becomes a hidden ".name-<hex>.partial".
  const String partial = dot == String::npos ? L"." + name + L"-" + hex + L".partial"
                                             : name.substr(0, dot) + L"-" + hex + L".partial" + name.substr(dot);
  return target.parent_path() / StringToPath(partial);
}

SiteChanges::~SiteChanges() {
  std::error_code ignored;
  // A folder goes only once it is empty again.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ignored);
}

void SiteChanges::CreateFolder(const fs::path& folder) {
  std::error_code error;
  // A folder that is already there is not recorded, so the undo never removes a folder this
  // publish did not make.
  if (fs::is_directory(folder, error)) return;
  if (!fs::create_directory(folder, error)) {
    throw PublishFileError("cannot create the folder " + folder.string() + ": " + error.message());
  }
  made_.push_back(folder);
}

void SiteChanges::CreatedFile(const fs::path& file) { made_.push_back(file); }

void SiteChanges::MoveIntoPlace(const fs::path& from, const fs::path& to) {
  publish::MoveIntoPlace(from, to);
  // The record follows the rename, so an undo removes the file under its final name.
  std::replace(made_.begin(), made_.end(), from, to);
}

}  // namespace publish
