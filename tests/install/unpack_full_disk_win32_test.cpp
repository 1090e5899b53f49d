// A disk that fills while an entry is written, with the real Win32 file code:
// run_on_small_disk gives this program an empty file system of 1 MiB in
// QX_SMALL_DISK; the entry that does not fit fails and leaves the installed
// file and no temporary file, the entries around it are written.
#include <gtest/gtest.h>

#include "install/update_archive.h"
#include "scratch_directory.h"

namespace {

TEST(Win32FullDisk, AFullDiskFailsOnlyTheEntryThatDoesNotFit) {
  const fs::path disk = DirectoryFromEnvironment("QX_SMALL_DISK");
  if (disk.empty()) GTEST_SKIP() << "QX_SMALL_DISK names no small disk (tests/install/run_on_small_disk)";
  ASSERT_FALSE(ArchivesDir().empty()) << "QX_ARCHIVES names no directory";
  fs::copy_file(ArchivesDir() / "full_disk.zip", disk / "update.zip");
  for (const char* name : {"before.txt", "big.bin", "after.txt"}) WriteBytes(disk / name, std::string(name) + " 1.4");
  const fs::path previous = fs::current_path();
  fs::current_path(disk);

  TAbUnZipper unzipper;
  UnpackUpdateArchive(unzipper);
  fs::current_path(previous);

  EXPECT_EQ(ReadBytes(disk / "before.txt"), "before 1.5");
  // Compared as a whole: on failure the 4 MiB of zeros would flood the log.
  EXPECT_TRUE(ReadBytes(disk / "big.bin") == "big.bin 1.4")
      << "big.bin holds " << fs::file_size(disk / "big.bin") << " bytes";
  EXPECT_EQ(ReadBytes(disk / "after.txt"), "after 1.5");
  EXPECT_EQ(ListDirectory(disk), (std::set<std::string>{"update.zip", "before.txt", "big.bin", "after.txt"}));
}

}  // namespace
