/*
 * Creates a uniquely named directory under the temporary directory. On destruction it makes each
 * regular file in it removable, then deletes the whole tree, ignoring errors.
 */
#include "scratch.h"

#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
  std::random_device random;
  const fs::path temp = fs::temp_directory_path();
  // A name another test (or another test program) holds is drawn again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = temp / (prefix + std::to_string(random()));
    // create_directory returns false when the name already exists, so up to 100 random names are
    // tried.
    if (fs::create_directory(candidate)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("no new scratch directory under " + temp.string());
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  for (const auto& item : fs::recursive_directory_iterator(path_, ignored)) MakeRemovable(item.path());
  fs::remove_all(path_, ignored);
}

void MakeRemovable(const fs::path& path) {
#ifdef _WIN32
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  struct stat st {};
  // lstat keeps symbolic links from being followed; only regular files get mode 0644.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(path.c_str(), 0644);
#endif
}

}  // namespace testsupport
