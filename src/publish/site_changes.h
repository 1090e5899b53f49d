#pragma once
// The record of what a publish has changed in the site, so that a publish
// that goes wrong at any step leaves the site as it was: the folders and
// files it made go again, and every file it replaced or took away comes back.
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
  // Moves `from` over `to` in one step; the file `to` held until then is
  // kept under a temporary name (a second link to it, or else a copy) until
  // Keep. Throws PublishFileError.
  void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);
  // Takes `file` out of clients' sight, if it exists, under a temporary name
  // until Keep. Whether there was such a file. Throws PublishFileError.
  bool SetAside(const std::filesystem::path& file);

  // The publish is complete: what was replaced or set aside goes for good.
  void Keep();

 private:
  // Undone by removing `path`, or, where it held a file before, by moving
  // that file back from `kept`.
  struct Change {
    std::filesystem::path path;
    std::filesystem::path kept;
  };
  void Undo(const Change& change) noexcept;

  std::vector<Change> changes_;
};

}  // namespace publish
