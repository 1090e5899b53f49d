// The native build's file semantics of the unpacking and the removal: what
// stands for Windows attributes here (no write permission = read-only), the
// local last-write time, a full disk, and links in the current directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "install/update_archive.h"
#include "scratch_directory.h"

namespace {

// Fixture whose Unpack copies the named test archive over update.zip in the scratch directory and
// runs UnpackUpdateArchive on it. Because of overwrite_existing, one test can unpack several
// archives in turn.
class PosixUnpack : public ScratchDirectory {
 protected:
  void Unpack(const char* archive) {
    fs::copy_file(ArchivesDir() / (std::string(archive) + ".zip"), Dir() / "update.zip",
                  fs::copy_options::overwrite_existing);
    TAbUnZipper unzipper;
    UnpackUpdateArchive(unzipper);
  }
};

// True when any of the owner, group or others write bits is set. A file with none of them is what
// MakeReadOnly produces and what the tests treat as read-only.
bool Writable(const fs::path& path) {
  return (fs::status(path).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
         fs::perms::none;
}

// Clears all three write bits, so Writable then returns false. The other permission bits stay as
// they are, because of perm_options::remove.
void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// A read-only existing x.dll is kept as it is, while y.dll from the same archive is still written.
// A read-only target therefore does not refuse the whole update.
TEST_F(PosixUnpack, ReadOnlyTargetStaysWhileTheOtherEntriesAreWritten) {
  WriteBytes(Dir() / "x.dll", "installed");
  MakeReadOnly(Dir() / "x.dll");
  Unpack("folders_infozip");
  EXPECT_EQ(ReadBytes(Dir() / "x.dll"), "installed");
  EXPECT_EQ(ReadBytes(Dir() / "y.dll"), "y");
}

// A directory where an entry's file belongs stops staging with kFolderInTargetsPlace. The
// directory survives, and the listing holds nothing but the archive and that directory, which is
// listed as "x.dll/".
TEST_F(PosixUnpack, DirectoryInTheTargetsPlaceRefusesTheWholeUpdate) {
  fs::create_directory(Dir() / "x.dll");
  EXPECT_EQ(FaultOf<archive::StagingError>([&] { Unpack("folders_infozip"); }),
            archive::StagingFault::kFolderInTargetsPlace);
  EXPECT_TRUE(fs::is_directory(Dir() / "x.dll"));
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"update.zip", "x.dll/"}));
}

TEST_F(PosixUnpack, ReadOnlyAttributeOfAnEntryLeavesNoWritePermission) {
  Unpack("attributes");
  fs::copy_file(ArchivesDir() / "attributes_infozip.zip", Dir() / "update.zip", fs::copy_options::overwrite_existing);
  TAbUnZipper unzipper;
  UnpackUpdateArchive(unzipper);
  // Entries marked read-only by Windows attributes, by Unix mode bits or by Info-ZIP's own marking
  // all end up without any write bit.
  for (const char* name : {"readonly.txt", "all.txt", "unix-readonly.txt", "infozip-readonly.txt"}) {
    EXPECT_FALSE(Writable(Dir() / name)) << name;
  }
  for (const char* name : {"hidden.txt", "system.txt", "archive.txt", "normal.txt", "unix-writable.txt"}) {
    EXPECT_TRUE(Writable(Dir() / name)) << name;
  }
  // As on Windows, a later update cannot replace the read-only file.
  WriteBytes(Dir() / "readonly.txt.new", "");
  // The second unpacking must leave readonly.txt with the content the first run gave it, since the
  // target is now read-only.
  Unpack("attributes");
  EXPECT_EQ(ReadBytes(Dir() / "readonly.txt"), "readonly.txt");
}

// Sets TZ and calls tzset, so local-time conversions in the code under test use the given zone. On
// destruction it restores the previous TZ and calls tzset again. An empty previous TZ is treated
// like none and is unset.
class WithTimeZone {
 public:
  explicit WithTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~WithTimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

// Whole-second mtime from stat. A failed stat is recorded by EXPECT_EQ, and the zeroed field is
// still returned.
time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtime;
}

// timegm reads the fields as UTC, so the result does not depend on the TZ that WithTimeZone sets.
// For example, 2021-01-04 becomes tm_year 121, tm_mon 0, tm_mday 4.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
  t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
  return timegm(&t);
}

// The entries' times are read as local time in the set zone. The winter stamp 05:06:08 at one hour
// east of UTC gives 04:06:08 UTC, and the summer stamp 13:14:16 at two hours east gives 11:14:16
// UTC. Reading the stamps in the wrong zone would show up as an hour's difference.
TEST_F(PosixUnpack, LastWriteTimeIsTheEntrysTimeReadAsLocalTime) {
  WithTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  Unpack("times");
  EXPECT_EQ(ModificationTime(Dir() / "winter.txt"), Utc(2021, 1, 4, 4, 6, 8));    // 05:06:08 CET
  EXPECT_EQ(ModificationTime(Dir() / "summer.txt"), Utc(2020, 7, 15, 11, 14, 16));  // 13:14:16 CEST
}

// Writes beyond this size fail as on a full disk.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered; the hard limit is kept. SIGXFSZ is ignored first, so a write
  // past the limit fails with EFBIG instead of killing the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the handler, so no write made in between can raise SIGXFSZ with
  // its default action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(PosixUnpack, FullDiskLeavesEveryInstalledFileAndNoTemporaryFile) {
  WriteBytes(Dir() / "data.bin", "installed");
  WriteBytes(Dir() / "readme.txt", "installed readme");
  fs::copy_file(ArchivesDir() / "deflated_python.zip", Dir() / "update.zip");
  {
    FileSizeLimit limit(50'000);  // data.bin has 100000 bytes, the others less
    TAbUnZipper unzipper;
    EXPECT_EQ(FaultOf<archive::StagingError>([&] { UnpackUpdateArchive(unzipper); }),
              archive::StagingFault::kFileFailed);
  }
  // Only the three original names remain, so every entry's staged copy was removed after the
  // failure.
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"update.zip", "data.bin", "readme.txt"}));
  EXPECT_EQ(ReadBytes(Dir() / "data.bin"), "installed");
  EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), "installed readme");
}

// Symlinks stand where the targets go: one points to an existing file outside the install folder,
// the other is dangling. Both are replaced by regular files rather than written through. The
// outside folder keeps exactly its one file, unchanged.
TEST_F(PosixUnpack, LinksInTheTargetsPlaceAreReplacedNotFollowed) {
  const fs::path outside = Dir() / "outside";
  fs::create_directory(outside);
  fs::create_directory(Dir() / "install");
  // UnpackUpdateArchive works on update.zip of the current directory, so the current directory
  // becomes the install folder.
  fs::current_path(Dir() / "install");
  WriteBytes(outside / "x.dll", "outside");
  fs::create_symlink(outside / "x.dll", Dir() / "install" / "x.dll");
  fs::create_symlink(outside / "missing.dll", Dir() / "install" / "y.dll");
  fs::copy_file(ArchivesDir() / "folders_infozip.zip", "update.zip");
  TAbUnZipper unzipper;
  UnpackUpdateArchive(unzipper);
  EXPECT_EQ(ReadBytes(outside / "x.dll"), "outside");
  EXPECT_EQ(ListDirectory(outside), std::set<std::string>{"x.dll"});
  for (const char* name : {"x.dll", "y.dll"}) EXPECT_FALSE(fs::is_symlink(Dir() / "install" / name)) << name;
  EXPECT_EQ(ReadBytes(Dir() / "install" / "x.dll"), "x");
}

TEST_F(PosixUnpack, SymbolicLinkEntriesBecomePlainFiles) {
  Unpack("symlink_entries");
  // Neither the file link nor the directory link entry comes out as a symlink.
  EXPECT_FALSE(fs::is_symlink(Dir() / "link.txt"));
  EXPECT_FALSE(fs::is_symlink(Dir() / "dirlink"));
}

// With nothing there, removal does not throw. A regular file is deleted. A directory symlink in
// its place is removed itself, so symlink_status finds no entry, while the directory it pointed to
// stays.
TEST_F(PosixUnpack, RemovalDeletesTheArchiveOrALinkInItsPlace) {
  EXPECT_NO_THROW(RemoveUpdateArchive());  // nothing there
  WriteBytes(Dir() / "update.zip", "archive");
  RemoveUpdateArchive();
  EXPECT_FALSE(fs::exists(Dir() / "update.zip"));

  fs::create_directory(Dir() / "folder");
  fs::create_directory_symlink(Dir() / "folder", Dir() / "update.zip");
  RemoveUpdateArchive();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir() / "update.zip")));
  EXPECT_TRUE(fs::is_directory(Dir() / "folder"));
}

// A read-only archive keeps its content; MakeRemovable restores it so the test can delete it. A
// real directory named update.zip is left alone too.
TEST_F(PosixUnpack, RemovalLeavesAReadOnlyArchiveAndADirectory) {
  WriteBytes(Dir() / "update.zip", "archive");
  MakeReadOnly(Dir() / "update.zip");
  RemoveUpdateArchive();
  EXPECT_EQ(ReadBytes(Dir() / "update.zip"), "archive");
  MakeRemovable(Dir() / "update.zip");
  fs::remove(Dir() / "update.zip");

  fs::create_directory(Dir() / "update.zip");
  RemoveUpdateArchive();
  EXPECT_TRUE(fs::is_directory(Dir() / "update.zip"));
}

}  // namespace
