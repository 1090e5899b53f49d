/*
 * Sets up and checks the full-disk install case shared by both builds. The folder gets
 * full_disk.zip as update.zip plus three installed files, each holding its own name followed by "
 * 1.4". Afterwards each file must still hold exactly that, and the folder must list nothing else.
 */
#include "full_disk_case.h"

#include <gtest/gtest.h>

namespace {
const char* const kNames[] = {"before.txt", "big.bin", "after.txt"};
}

void PrepareFullDiskCase(const fs::path& dir) {
  // A failed ASSERT returns from this void function early, so nothing is copied or written.
  ASSERT_FALSE(ArchivesDir().empty()) << "QX_ARCHIVES names no directory";
  fs::copy_file(ArchivesDir() / "full_disk.zip", dir / "update.zip");
  for (const char* name : kNames) WriteBytes(dir / name, std::string(name) + " 1.4");
}

void ExpectEveryFileStillTheInstalledOne(const fs::path& dir) {
  EXPECT_EQ(ReadBytes(dir / "before.txt"), "before.txt 1.4");
  // Compared as a whole: on failure the 4 MiB of zeros would flood the log.
  EXPECT_TRUE(ReadBytes(dir / "big.bin") == "big.bin 1.4") << "big.bin holds " << fs::file_size(dir / "big.bin") << " bytes";
  EXPECT_EQ(ReadBytes(dir / "after.txt"), "after.txt 1.4");
  EXPECT_EQ(ListDirectory(dir), (std::set<std::string>{"update.zip", "before.txt", "big.bin", "after.txt"}));
}
