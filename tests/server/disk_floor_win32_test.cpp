// Downloads onto a small disk with the real Win32 file code: run_on_small_disk
// gives this program an empty file system of 80 MiB in QX_SMALL_DISK.
#include <gtest/gtest.h>

#include "disk_floor_cases.h"
#include "scratch_directory.h"

namespace {

class Win32DiskFloor : public ::testing::TestWithParam<disk_floor::Case> {};

TEST_P(Win32DiskFloor, LeavesAtLeast64MiBFree) {
  const fs::path disk = DirectoryFromEnvironment("QX_SMALL_DISK");
  if (disk.empty()) GTEST_SKIP() << "QX_SMALL_DISK names no small disk (tests/install/run_on_small_disk)";
  disk_floor::Run(GetParam(), disk);
}

INSTANTIATE_TEST_SUITE_P(Table, Win32DiskFloor, ::testing::ValuesIn(disk_floor::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
