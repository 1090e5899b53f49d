#include <gtest/gtest.h>

#include <filesystem>

#include "framework/classes.h"
#include "framework/sysutils.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// The free space of the disk that holds a file stream, by a full and by a
// bare name: what a download checks against its floor.
TEST(FileStream, TellsTheFreeSpaceOfItsDisk) {
  const testsupport::ScratchDirectory scratch("qx-file-stream-");
  const fs::path& dir = scratch.Path();
  const auto saved = fs::current_path();
  fs::current_path(dir);
  for (const String& name : {Utf8ToString((dir / "update.zip").string()), String(L"update.zip")}) {
    TFileStream stream(name, fmCreate | fmShareDenyNone);
    const auto viaStream = stream.DiskFree();
    const auto viaDirectory = DiskFreeBytes(Utf8ToString(dir.string()));
    ASSERT_TRUE(viaStream.has_value()) << StringToUtf8(name);
    ASSERT_TRUE(viaDirectory.has_value());
    // Others may write meanwhile; the two looks come moments apart.
    const uint64_t apart = *viaStream > *viaDirectory ? *viaStream - *viaDirectory : *viaDirectory - *viaStream;
    EXPECT_LT(apart, uint64_t{64} << 20) << StringToUtf8(name);
  }
  fs::current_path(saved);
  EXPECT_FALSE(TMemoryStream().DiskFree().has_value());
}

// On Windows the system's macro of the same name must not rename ours.
TEST(DeleteFile, RemovesAFileAndReportsOneThatIsNotThere) {
  const fs::path file = fs::temp_directory_path() / "qx-delete-file-test.txt";
  { TFileStream created(Utf8ToString(file.string()), fmCreate | fmShareDenyNone); }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(DeleteFile(Utf8ToString(file.string())));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(DeleteFile(Utf8ToString(file.string())));
}

}  // namespace
