#include "publish/site_changes.h"

#include <system_error>

#include "publish/release_files.h"
#include "publish/scratch_files.h"

namespace publish {

namespace fs = std::filesystem;

fs::path PartialNameBeside(const fs::path& target) {
  const String name = PathToString(target.filename());
  const String hex = RandomHex();
  const size_t dot = name.find(L'.');
  const String partial = dot == String::npos ? L"." + name + L"-" + hex + L".partial"
                                             : name.substr(0, dot) + L"-" + hex + L".partial" + name.substr(dot);
  return target.parent_path() / StringToPath(partial);
}

namespace {

// A second name for `file`'s bytes: a link where the file system has them,
// else a copy. A copy costs the archive's size once more, only meanwhile.
void KeepUnder(const fs::path& file, const fs::path& kept) {
  std::error_code error;
  fs::create_hard_link(file, kept, error);
  if (!error) return;
  fs::copy_file(file, kept, error);
  if (error) {
    throw PublishFileError("cannot keep " + file.string() + " until the publish is complete: " + error.message());
  }
}

}  // namespace

SiteChanges::~SiteChanges() {
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) Undo(*it);
}

void SiteChanges::CreateFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  if (!fs::create_directory(folder, error)) {
    throw PublishFileError("cannot create the folder " + folder.string() + ": " + error.message());
  }
  changes_.push_back({folder, {}});
}

void SiteChanges::CreatedFile(const fs::path& file) { changes_.push_back({file, {}}); }

void SiteChanges::MoveIntoPlace(const fs::path& from, const fs::path& to) {
  fs::path kept;
  std::error_code error;
  if (fs::exists(to, error)) {
    kept = PartialNameBeside(to);
    CreatedFile(kept);
    KeepUnder(to, kept);
  }
  publish::MoveIntoPlace(from, to);
  // From here the kept file is what undoing the move puts back.
  if (!kept.empty()) changes_.pop_back();
  changes_.push_back({to, kept});
}

bool SiteChanges::SetAside(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return false;
  const fs::path kept = PartialNameBeside(file);
  publish::MoveIntoPlace(file, kept);
  changes_.push_back({file, kept});
  return true;
}

void SiteChanges::Keep() {
  std::error_code ignored;
  for (const Change& change : changes_) {
    if (!change.kept.empty()) fs::remove(change.kept, ignored);
  }
  changes_.clear();
}

void SiteChanges::Undo(const Change& change) noexcept {
  std::error_code ignored;
  if (change.kept.empty()) {
    // Made by this publish: a folder goes only once it is empty again.
    fs::remove(change.path, ignored);
    return;
  }
  try {
    publish::MoveIntoPlace(change.kept, change.path);
  } catch (const PublishFileError&) {
    // Left under its temporary name, which the next publish names and clears.
  }
}

}  // namespace publish
