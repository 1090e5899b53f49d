// A disk that fills while an entry is written, with the real Win32 file code:
// run_on_small_disk gives this program an empty file system of 1 MiB in
// QX_SMALL_DISK; the entry that does not fit refuses the whole update: every
// installed file stays and no temporary file is left.
#include <gtest/gtest.h>

#include "full_disk_case.h"
#include "install/update_archive.h"

namespace {

TEST(Win32FullDisk, AFullDiskRefusesTheWholeUpdate) {
  const fs::path disk = DirectoryFromEnvironment("QX_SMALL_DISK");
  if (disk.empty()) GTEST_SKIP() << "QX_SMALL_DISK names no small disk (tests/install/run_on_small_disk)";
  ASSERT_NO_FATAL_FAILURE(PrepareFullDiskCase(disk));
  const fs::path previous = fs::current_path();
  fs::current_path(disk);

  TAbUnZipper unzipper;
  EXPECT_THROW(UnpackUpdateArchive(unzipper), archive::StagingError);
  fs::current_path(previous);

  ExpectEveryFileStillTheInstalledOne(disk);
}

}  // namespace
