#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

// Writes land at the position, which moves on past them; cutting or
// lengthening leaves the position alone, and bytes a write skips or a
// lengthening adds read as zeros. A file and a stream in memory alike.
TEST(Streams, WriteAtTheirPositionAndAreCutToASize) {
  const testsupport::ScratchDirectory scratch("qx-stream-position-");
  const fs::path file = scratch.Path() / "update.zip";
  TMemoryStream memory;
  {
    TFileStream onDisk(Utf8ToString(file.string()), fmCreate | fmShareDenyNone);
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&onDisk)}) {
      stream->WriteBuffer("abcdef", 6);
      EXPECT_EQ(stream->Position(), 6u);
      stream->SetPosition(2);
      stream->WriteBuffer("XY", 2);
      EXPECT_EQ(stream->Position(), 4u);
      stream->SetSize(3);
      EXPECT_EQ(stream->Position(), 4u);
      stream->WriteBuffer("Z", 1);
      stream->SetPosition(8);
      stream->WriteBuffer("q", 1);
      stream->SetSize(10);
      EXPECT_EQ(stream->Position(), 9u);
    }
  }
  const std::string expected("abX\0Z\0\0\0q\0", 10);
  EXPECT_EQ(memory.Bytes(), expected);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), expected);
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
