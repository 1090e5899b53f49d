// Downloads onto a small disk: an 80 MiB tmpfs, mounted in a mount namespace
// of this test program alone. Needs root for the tmpfs; skipped elsewhere.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "disk_floor_cases.h"

namespace {

namespace fs = std::filesystem;

// Why no tmpfs can be had here; empty once the program is in a mount
// namespace of its own, where mounts go away with it.
std::string PrivateMounts() {
  static const std::string why = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

class SmallDisk {
 public:
  explicit SmallDisk(const char* size) {
    char pattern[] = "/tmp/qx-download-disk.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    mounted_ = ::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  bool Mounted() const { return mounted_; }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

class DiskFloor : public ::testing::TestWithParam<disk_floor::Case> {};

TEST_P(DiskFloor, LeavesAtLeast64MiBFree) {
  const std::string why = PrivateMounts();
  if (!why.empty()) GTEST_SKIP() << why;
  SmallDisk disk("80m");
  if (!disk.Mounted()) GTEST_SKIP() << "tmpfs cannot be mounted: " << std::strerror(errno);
  disk_floor::Run(GetParam(), disk.Dir());
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFloor, ::testing::ValuesIn(disk_floor::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
