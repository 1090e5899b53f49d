#pragma once
// The record of what a publish has added to the site, so that a publish
// that goes wrong at any step leaves the site as it was: the folders and
// files it made go again. A publish only adds: a published version's files
// are never replaced, and qx/newest is replaced last, in one step, after
// which nothing is undone.
#include <filesystem>
#include <vector>

namespace publish {

// A temporary name beside `target`, one that IsPartialName knows (so that a
// publish killed meanwhile leaves nothing the next one does not clear away):
// update.zip gives update-<hex>.partial.zip, newest gives .newest-<hex>.partial.
std::filesystem::path PartialNameBeside(const std::filesystem::path& target);

class SiteChanges {
 public:
  SiteChanges() = default;
  // Undoes every change, the last first, unless Keep was called.
  ~SiteChanges();
  SiteChanges(const SiteChanges&) = delete;
  SiteChanges& operator=(const SiteChanges&) = delete;

  // Creates the folder unless it is one already. Throws PublishFileError.
  void CreateFolder(const std::filesystem::path& folder);
  // A file about to be created under a temporary name.
  void CreatedFile(const std::filesystem::path& file);
  // Moves the created file `from` to the new name `to` in one step. Throws
  // PublishFileError.
  void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

  // The publish is complete: nothing is undone.
  void Keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;  // files and folders, in the order made
};

}  // namespace publish
