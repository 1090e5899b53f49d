// A disk that fills while an entry is written, with the real Win32 file code:
// run_on_small_disk gives this program an empty file system of 1 MiB in
// QX_SMALL_DISK; the entry that does not fit fails and leaves the installed
// file and no temporary file, the entries around it are written.
#include <gtest/gtest.h>

#include "full_disk_case.h"
#include "install/update_archive.h"

namespace {

TEST(Win32FullDisk, AFullDiskFailsOnlyTheEntryThatDoesNotFit) {
  const fs::path disk = DirectoryFromEnvironment("QX_SMALL_DISK");
  if (disk.empty()) GTEST_SKIP() << "QX_SMALL_DISK names no small disk (tests/install/run_on_small_disk)";
  ASSERT_NO_FATAL_FAILURE(PrepareFullDiskCase(disk));
  const fs::path previous = fs::current_path();
  fs::current_path(disk);

  TAbUnZipper unzipper;
  UnpackUpdateArchive(unzipper);
  fs::current_path(previous);

  ExpectOnlyTheEntryThatDidNotFitFailed(disk);
}

}  // namespace
