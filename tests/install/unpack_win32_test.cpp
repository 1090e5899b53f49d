// Windows file semantics of the unpacking and the removal, with the real
// Win32 code: attributes of existing targets and of entries, targets in use,
// the local last-write time, the temporary file of a failing entry and those
// a killed run left, how the open archive is shared, and directory links in
// the archive's place.
#include <gtest/gtest.h>

#include <cstdio>

#include "archive/commit.h"
#include "framework/win32/win32_api.h"
#include "install/update_archive.h"
#include "scratch_directory.h"

namespace {

// Fixture for the Win32 tests. PlaceArchive copies a named test archive over update.zip, and
// Unpack also runs UnpackUpdateArchive. Path gives the wide path the Win32 calls need. Attributes
// returns INVALID_FILE_ATTRIBUTES for a missing name, which later tests compare against.
class Win32Unpack : public ScratchDirectory {
 protected:
  void PlaceArchive(const char* archive) {
    fs::copy_file(ArchivesDir() / (std::string(archive) + ".zip"), Dir() / "update.zip",
                  fs::copy_options::overwrite_existing);
  }
  void Unpack(const char* archive) {
    PlaceArchive(archive);
    TAbUnZipper unzipper;
    UnpackUpdateArchive(unzipper);
  }
  String Path(const char* name) const { return (Dir() / name).wstring(); }
  DWORD Attributes(const char* name) const { return ::GetFileAttributesW(Path(name).c_str()); }
  // The ASSERT inside this void helper only returns from the helper when it fails; the calling
  // test goes on running.
  void SetAttributes(const char* name, DWORD attributes) const {
    ASSERT_TRUE(::SetFileAttributesW(Path(name).c_str(), attributes));
  }
};

// Each of read-only, hidden and system on an existing x.dll makes the unpacking keep the file and
// its attribute. y.dll is removed first, so each round must write it anew. The attribute is reset
// at the end so the next round can set up x.dll again.
TEST_F(Win32Unpack, ReadOnlyHiddenAndSystemTargetsStay) {
  // As root, Wine would write through a read-only file; the unpacking must
  // refuse it by its attribute all the same.
  for (const DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE(attribute);
    WriteBytes(Dir() / "x.dll", "installed");
    SetAttributes("x.dll", attribute);
    fs::remove(Dir() / "y.dll");
    Unpack("folders_infozip");
    EXPECT_EQ(ReadBytes(Dir() / "x.dll"), "installed");
    EXPECT_EQ(Attributes("x.dll") & attribute, attribute);
    EXPECT_EQ(ReadBytes(Dir() / "y.dll"), "y");
    SetAttributes("x.dll", FILE_ATTRIBUTE_NORMAL);
  }
}

// The holder opens x.dll for reading and shares only reading, so any open for writing or deletion
// fails. The commit reports kTargetNotReplaceable and undoes its moves. Afterwards the listing
// holds only the archive and the original x.dll with its old content.
TEST_F(Win32Unpack, TargetHeldOpenByAnotherProgramLeavesEveryFileTheOldOne) {
  WriteBytes(Dir() / "x.dll", "installed");
  // Open the way a running program holds its files: others may only read.
  win32::Handle holder(::CreateFileW(Path("x.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder);
  // Waited for, then every move undone: y.dll, new in this archive, goes too.
  PlaceArchive("folders_infozip");
  TAbUnZipper unzipper;
  EXPECT_EQ(FaultOf<archive::CommitError>([&] { UnpackUpdateArchive(unzipper); }),
            archive::CommitFault::kTargetNotReplaceable);
  holder.reset();
  EXPECT_EQ(ReadBytes(Dir() / "x.dll"), "installed");
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"update.zip", "x.dll"}));
}

// A copy of this test binary, named x.dll, is running, so its image is mapped. Either outcome
// passes as long as it is consistent: both new files, or the original image with no y.dll.
TEST_F(Win32Unpack, ExecutableOfARunningProcessIsReplacedWholeOrNotAtAll) {
  // A copy of this test program, started and left waiting, is the program in use.
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(::CopyFileW(self, Path("x.dll").c_str(), FALSE));
  const std::string image = ReadBytes(Dir() / "x.dll");
  // The filter makes the copy run only Helper.WaitForever. It sleeps for a minute, and
  // TerminateProcess below ends it sooner.
  String commandLine = L"\"" + Path("x.dll") + L"\" --gtest_filter=Helper.WaitForever";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // commandLine.data() is passed, not a literal, because CreateProcessW may write into its
  // command-line buffer.
  ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
  win32::Handle processHandle(process.hProcess);
  win32::Handle threadHandle(process.hThread);
  ::WaitForInputIdle(process.hProcess, 2000);
  ::Sleep(500);
  PlaceArchive("folders_infozip");
  TAbUnZipper unzipper;
  // Only a CommitError counts as not committed. Any other exception escapes UnpackUpdateArchive
  // and fails the test.
  bool committed = true;
  try {
    UnpackUpdateArchive(unzipper);
  } catch (const archive::CommitError&) {
    committed = false;
  }
  ::TerminateProcess(process.hProcess, 0);
  ::WaitForSingleObject(process.hProcess, 10000);
  // The running image may be moved aside (Windows lets a mapped file be
  // renamed) or not; either way the installation is wholly one version.
  if (committed) {
    EXPECT_EQ(ReadBytes(Dir() / "x.dll"), "x");
    EXPECT_EQ(ReadBytes(Dir() / "y.dll"), "y");
  } else {
    EXPECT_EQ(ReadBytes(Dir() / "x.dll"), image);
    EXPECT_FALSE(fs::exists(Dir() / "y.dll"));
  }
  // Both outcomes pass, so this prints which one the system took.
  std::printf("the running image was %s\n", committed ? "replaced" : "kept, and the update undone");
}

// Skips unless the filter names exactly this test, so a normal run of the whole binary does not
// wait a minute here.
TEST(Helper, WaitForever) {
  // Only as the running program of the test above.
  if (GTEST_FLAG_GET(filter) != "Helper.WaitForever") GTEST_SKIP();
  ::Sleep(60000);
}

// The expected R, H and S bits of each entry. archive.txt and normal.txt expect none of the three.
// The unix-* entries get theirs from Unix permission bits and hold the contents "r" and "w".
TEST_F(Win32Unpack, AttributesOfEntriesAreApplied) {
  Unpack("attributes");
  constexpr DWORD R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM;
  const struct {
    const char* name;
    DWORD attributes;
    const char* content;
  } expected[] = {
      {"readonly.txt", R, "readonly.txt"},  {"hidden.txt", H, "hidden.txt"},
      {"system.txt", S, "system.txt"},      {"all.txt", R | H | S, "all.txt"},
      {"archive.txt", 0, "archive.txt"},    {"normal.txt", 0, "normal.txt"},
      {"unix-readonly.txt", R, "r"},        {"unix-writable.txt", 0, "w"},
  };
  // The mask keeps only R, H and S, so the archive bit that Wine adds does not disturb the
  // comparison.
  for (const auto& e : expected) {
    EXPECT_EQ(Attributes(e.name) & (R | H | S), e.attributes) << e.name;
  }
  // Wine gives every file the archive attribute; only its presence is seen.
  for (const char* name : {"readonly.txt", "archive.txt", "all.txt"}) {
    EXPECT_NE(Attributes(name) & FILE_ATTRIBUTE_ARCHIVE, 0u) << name;
  }
  // The read-only, hidden and system files cannot be replaced by a later
  // update; the others can.
  for (const auto& e : expected) {
    // Only files with none of the three attributes are overwritten. The second unpacking must
    // restore their content and must not fail on the protected files, which still hold the first
    // run's content.
    if (e.attributes == 0) WriteBytes(Dir() / e.name, "changed");
  }
  Unpack("attributes");
  for (const auto& e : expected) EXPECT_EQ(ReadBytes(Dir() / e.name), e.content) << e.name;
}

// Names are one target by the file system's rule, also beyond ASCII: the
// read-only earlier entry keeps the file, and the later one does not fail
// the update by trying to replace it.
TEST_F(Win32Unpack, NamesThatDifferOnlyInLetterCaseAreOneTarget) {
  // The archive's names are equal under the file system's letter-case rule, and the earlier entry
  // is read-only. One file results, with the first entry's content and the read-only attribute,
  // and no exception is thrown.
  ASSERT_NO_THROW(Unpack("case_duplicates_after_read_only"));
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"update.zip", "\xC3\x84rger.txt"}));
  EXPECT_EQ(ReadBytes(Dir() / Utf8Path("\xC3\x84rger.txt")), "first");
  const DWORD attributes = ::GetFileAttributesW((Dir() / Utf8Path("\xC3\x84rger.txt")).wstring().c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
}

// Takes the last-write time in UTC, converts it to a local FILETIME with FileTimeToLocalFileTime,
// then splits it into calendar fields. A failed lookup is recorded by EXPECT_TRUE, and zeroed
// fields are returned.
SYSTEMTIME LocalLastWriteTime(const String& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  FILETIME local{};
  SYSTEMTIME time{};
  ::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  ::FileTimeToSystemTime(&local, &time);
  return time;
}

// Both dates are compared as local calendar fields equal to the stamps stored in the archive, one
// in winter and one in summer.
TEST_F(Win32Unpack, LastWriteTimeIsTheEntrysLocalTime) {
  Unpack("times");
  const SYSTEMTIME winter = LocalLastWriteTime(Path("winter.txt"));
  EXPECT_EQ(std::vector<int>({winter.wYear, winter.wMonth, winter.wDay, winter.wHour, winter.wMinute, winter.wSecond}),
            std::vector<int>({2021, 1, 4, 5, 6, 8}));
  const SYSTEMTIME summer = LocalLastWriteTime(Path("summer.txt"));
  EXPECT_EQ(std::vector<int>({summer.wYear, summer.wMonth, summer.wDay, summer.wHour, summer.wMinute, summer.wSecond}),
            std::vector<int>({2020, 7, 15, 13, 14, 16}));
}

TEST_F(Win32Unpack, ADamagedEntryLeavesEveryInstalledFileAndNoTemporaryFile) {
  // Four archives, each named for the way its entry is damaged, must all fail staging with
  // kDamagedData. victim.txt keeps its installed content, and nothing but it and the archive is
  // left.
  for (const char* archive : {"crc_mismatch", "deflate_cut_short", "garbage_deflate_data", "more_data_than_size"}) {
    SCOPED_TRACE(archive);
    WriteBytes(Dir() / "victim.txt", "the installed version");
    PlaceArchive(archive);
    TAbUnZipper unzipper;
    EXPECT_EQ(FaultOf<archive::StagingError>([&] { UnpackUpdateArchive(unzipper); }),
              archive::StagingFault::kDamagedData);
    EXPECT_EQ(ReadBytes(Dir() / "victim.txt"), "the installed version");
    EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"update.zip", "victim.txt"}));
  }
}

// Only regular files named "~qx" plus sixteen hex digits plus ".tmp" or ".bak" are removed. Too
// few digits, an upper-case prefix, a non-hex digit, an extra suffix or a leading character keeps
// the file. A directory with a matching name is kept too.
TEST_F(Win32Unpack, TemporaryFilesOfAKilledRunAreRemovedAndNothingElse) {
  const char* const ours[] = {"~qx0123456789abcdef.tmp", "~qxfedcba9876543210.tmp", "~qx0123456789abcdef.bak"};
  const char* const notOurs[] = {"~qx12345.tmp", "~QXAAAAAAAAAAAAAAAA.tmp", "~qx0123456789abcdef.tmp.bak",
                                 "~qx0123456789abcdeg.tmp", "x~qx0123456789abcdef.tmp"};
  for (const char* name : ours) WriteBytes(Dir() / name, "left over");
  for (const char* name : notOurs) WriteBytes(Dir() / name, "not ours");
  fs::create_directory(Dir() / "~qx00112233445566ff.tmp");
  Unpack("folders_infozip");
  std::set<std::string> expected = {"update.zip", "x.dll", "y.dll", "~qx00112233445566ff.tmp/"};
  for (const char* name : notOurs) expected.insert(name);
  EXPECT_EQ(ListDirectory(Dir()), expected);
}

// With default sharing, others may open the open archive for reading and writing, but DeleteFileW
// fails until CloseArchive.
TEST_F(Win32Unpack, OpenArchiveMayBeReadAndWrittenButNotDeleted) {
  PlaceArchive("deflated_python");
  TAbUnZipper unzipper;
  unzipper.OpenArchive(UpdateArchivePath());
  win32::Handle other(::CreateFileW(UpdateArchivePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(other) << "others may read and write the open archive";
  // The other handle is closed before the delete, so only the unzipper's handle can be what blocks
  // it.
  other.reset();
  EXPECT_FALSE(::DeleteFileW(UpdateArchivePath().c_str()));
  unzipper.CloseArchive();
  EXPECT_TRUE(::DeleteFileW(UpdateArchivePath().c_str()));
}

// With kReadOnly, readers are let in. A writer is refused even though it offers every share mode,
// so the refusal comes from the unzipper's handle. Deleting and renaming fail too until
// CloseArchive.
TEST_F(Win32Unpack, ArchiveHeldForTheUpdateMayOnlyBeRead) {
  PlaceArchive("deflated_python");
  TAbUnZipper unzipper;
  unzipper.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
  win32::Handle reader(::CreateFileW(UpdateArchivePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(reader) << "others may read the held archive";
  reader.reset();
  win32::Handle writer(::CreateFileW(UpdateArchivePath().c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
  EXPECT_FALSE(writer) << "nobody may write it";
  EXPECT_FALSE(::DeleteFileW(UpdateArchivePath().c_str()));
  EXPECT_FALSE(::MoveFileExW(UpdateArchivePath().c_str(), Path("moved.zip").c_str(), 0));
  unzipper.CloseArchive();
  EXPECT_TRUE(::DeleteFileW(UpdateArchivePath().c_str()));
}

// Even after OpenArchive throws kBadCentralDirectory, the file stays open, so a failed open must
// still be followed by CloseArchive.
TEST_F(Win32Unpack, ArchiveWithADamagedDirectoryStaysHeldUntilClosed) {
  PlaceArchive("bad_central_signature");
  TAbUnZipper unzipper;
  EXPECT_EQ(FaultOf<archive::ArchiveError>([&] { unzipper.OpenArchive(UpdateArchivePath()); }), archive::Fault::kBadCentralDirectory);
  EXPECT_FALSE(::DeleteFileW(UpdateArchivePath().c_str()));
  unzipper.CloseArchive();
  EXPECT_TRUE(::DeleteFileW(UpdateArchivePath().c_str()));
}

// Clearing the last error first shows that ERROR_FILE_NOT_FOUND afterwards came from the removal,
// which returned without throwing.
TEST_F(Win32Unpack, RemovalLeavesNothingToDoAndAReadOnlyArchiveAlone) {
  ::SetLastError(0);
  RemoveUpdateArchive();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WriteBytes(Dir() / "update.zip", "archive");
  SetAttributes("update.zip", FILE_ATTRIBUTE_READONLY);
  // The read-only archive stays; once its attribute is normal, the same call removes it.
  RemoveUpdateArchive();
  EXPECT_EQ(ReadBytes(Dir() / "update.zip"), "archive");
  SetAttributes("update.zip", FILE_ATTRIBUTE_NORMAL);
  RemoveUpdateArchive();
  EXPECT_FALSE(fs::exists(Dir() / "update.zip"));
}

// FSCTL_SET_REPARSE_POINT and IO_REPARSE_TAG_MOUNT_POINT, which the lean
// Windows headers leave out.
constexpr DWORD kSetReparsePoint = 0x000900A4;
constexpr DWORD kMountPointTag = 0xA0000003;

// The layout of a mount point's reparse data (a junction).
struct MountPointReparseData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  // The offsets and lengths are byte counts into names, and no length includes a terminating null.
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  // The substitute name, a null, then the print name.
  wchar_t names[MAX_PATH * 2];
};

bool MakeJunction(const String& link, const String& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  win32::Handle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return false;
  const String substitute = L"\\??\\" + target;
  MountPointReparseData data{};
  data.tag = kMountPointTag;
  data.substituteOffset = 0;
  data.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // The print name starts one wchar_t past the substitute name's end. For the target "C:\a":
  // substitute length 16, print offset 18, print length 8.
  data.printOffset = static_cast<WORD>(data.substituteLength + sizeof(wchar_t));
  data.printLength = static_cast<WORD>(target.size() * sizeof(wchar_t));
  substitute.copy(data.names, substitute.size());
  target.copy(data.names + substitute.size() + 1, target.size());
  // Counts from substituteOffset: the four two-byte fields (8 bytes) plus the names up to the
  // print name's null. For the example: 8 + 18 + 8 + 2 = 36.
  data.dataLength = static_cast<WORD>(8 + data.printOffset + data.printLength + sizeof(wchar_t));
  DWORD returned = 0;
  // The 8 added to dataLength covers tag, dataLength and reserved, which come before the counted
  // part.
  return ::DeviceIoControl(handle.get(), kSetReparsePoint, &data, data.dataLength + 8u, nullptr, 0, &returned,
                           nullptr) != 0;
}

TEST_F(Win32Unpack, RemovalTakesADirectoryLinkButNotADirectory) {
  ASSERT_TRUE(::CreateDirectoryW(Path("folder").c_str(), nullptr));
  WriteBytes(Dir() / "folder" / "inside.txt", "inside");
  // A symbolic link, else a junction; a system that makes neither (Wine)
  // has no directory links to remove.
  ::CreateSymbolicLinkW(Path("update.zip").c_str(), Path("folder").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  // No symbolic link was made, so any directory left under the name is removed and a junction is
  // tried instead.
  if (Attributes("update.zip") == INVALID_FILE_ATTRIBUTES) {
    ::RemoveDirectoryW(Path("update.zip").c_str());
    MakeJunction(Path("update.zip"), Path("folder"));
  }
  constexpr DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  // The name must carry both the reparse-point and the directory bit. INVALID_FILE_ATTRIBUTES has
  // every bit set and would pass the mask check alone, hence the second test.
  if ((Attributes("update.zip") & kLink) != kLink || Attributes("update.zip") == INVALID_FILE_ATTRIBUTES) {
    ::RemoveDirectoryW(Path("update.zip").c_str());
    GTEST_SKIP() << "this system makes no directory links";
  }
  // Removal takes the link itself; the folder it pointed to keeps its file.
  RemoveUpdateArchive();
  EXPECT_EQ(Attributes("update.zip"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadBytes(Dir() / "folder" / "inside.txt"), "inside");

  // A real directory named update.zip is left in place.
  ASSERT_TRUE(::CreateDirectoryW(Path("update.zip").c_str(), nullptr));
  RemoveUpdateArchive();
  EXPECT_NE(Attributes("update.zip") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
