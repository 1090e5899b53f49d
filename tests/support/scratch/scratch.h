#pragma once
// A new, empty directory under the temporary directory for one test, removed
// with everything in it when the test is done.
#include <filesystem>
#include <string>

namespace testsupport {

class ScratchDirectory {
 public:
  // The directory's name starts with `prefix`, e.g. "qx-unzip-".
  explicit ScratchDirectory(const std::string& prefix);
  // Removes the directory, read-only and immutable files included.
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The directory's full path, without links.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes a file writable and deletable again (attributes, immutability).
void MakeRemovable(const std::filesystem::path& path);

}  // namespace testsupport
