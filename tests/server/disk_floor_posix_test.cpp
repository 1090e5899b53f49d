// Downloads onto a small disk: an 80 MiB tmpfs, mounted in a mount namespace
// of this test program alone. Needs root for the tmpfs; skipped elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "disk_floor_cases.h"
#include "small_file_system.h"

namespace {

namespace fs = std::filesystem;

class DiskFloor : public ::testing::TestWithParam<disk_floor::Case> {};

TEST_P(DiskFloor, LeavesAtLeast64MiBFree) {
  char pattern[] = "/tmp/qx-download-disk.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  {
    SmallFileSystem disk(dir.string(), "80m");
    if (!disk.Mounted()) {
      fs::remove_all(dir);
      GTEST_SKIP() << disk.WhyNot();
    }
    disk_floor::Run(GetParam(), dir);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFloor, ::testing::ValuesIn(disk_floor::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
