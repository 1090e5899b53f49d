// The updater's own files with the real Win32 code: the lock deleted when it
// is released and never taken twice, a hard link under the lock's or the
// archive's name removed as one name of the file, a staged file that no
// other program may write or move from its creation, and one rewritten
// once let go never taking its target's place. (Links to
// files cannot be made from here under Wine; the end-to-end tests plant
// them from outside.)
#include <gtest/gtest.h>

#include "archive/commit.h"
#include "archive/temp_name.h"
#include "framework/win32/win32_api.h"
#include "install/update_archive.h"
#include "install/update_lock.h"
#include "scratch_directory.h"

namespace {

class Win32OwnFiles : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    fs::create_directory(Dir() / "outside");
    WriteBytes(UserFile(), "the user's letter");
  }
  fs::path UserFile() const { return Dir() / "outside" / "brief.doc"; }
  void HardLink(const fs::path& name) const {
    ASSERT_TRUE(::CreateHardLinkW(name.wstring().c_str(), UserFile().wstring().c_str(), nullptr));
  }
};

TEST_F(Win32OwnFiles, TheLockIsTakenOnceAndGoesWithItsHolder) {
  const fs::path lock = Dir() / archive::kLockName;
  {
    const auto held = install::UpdateLock::Acquire(Dir().wstring());
    EXPECT_THROW(install::UpdateLock::Acquire(Dir().wstring()), install::UpdateLockError);
  }
  EXPECT_FALSE(fs::exists(lock));
  // A hard link as the lock: only its name goes.
  HardLink(lock);
  install::UpdateLock::Acquire(Dir().wstring()).reset();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(ReadBytes(UserFile()), "the user's letter");
}

TEST_F(Win32OwnFiles, TheDownloadIsANewFileNeverWrittenThroughAHardLink) {
  HardLink(Dir() / "update.zip");
  CreateUpdateArchive()->WriteBuffer("PK", 2);
  EXPECT_EQ(ReadBytes(Dir() / "update.zip"), "PK");
  EXPECT_EQ(ReadBytes(UserFile()), "the user's letter");
  fs::remove(Dir() / "update.zip");
  HardLink(Dir() / "update.zip");
  EmptyUpdateArchive();
  EXPECT_EQ(ReadBytes(Dir() / "update.zip"), "");
  EXPECT_EQ(ReadBytes(UserFile()), "the user's letter");
}

// The archive staged into the working folder, its files held as staging
// left them.
std::unique_ptr<archive::StagedUpdate> StageFolders(const fs::path& dir) {
  WriteBytes(dir / "x.dll", "installed");
  fs::copy_file(ArchivesDir() / "folders_infozip.zip", dir / "update.zip");
  TAbUnZipper unzipper;
  unzipper.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
  auto staged = StageUpdateArchive(unzipper, dir.wstring());
  unzipper.CloseArchive();
  return staged;
}

TEST_F(Win32OwnFiles, AStagedFileIsHeldFromItsCreationForReadingOnly) {
  auto staged = StageFolders(Dir());
  ASSERT_EQ(staged->files.size(), 2u);
  const String path = staged->files.back().temporary->Path();
  const fs::path target = Dir() / staged->files.back().targetName;
  // Read by a reader that lets it be moved (as the holder may).
  std::string bytes(64, '\0');
  {
    const HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(reader, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr));
    ::CloseHandle(reader);
    bytes.resize(got);
  }
  EXPECT_FALSE(bytes.empty());
  for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    const HANDLE other = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << access;
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << access;
  }
  EXPECT_FALSE(::MoveFileExW(path.c_str(), (Dir() / "outside" / "moved").wstring().c_str(), 0));
  CommitUpdate(*staged);
  staged.reset();
  EXPECT_EQ(ReadBytes(target), bytes);
}

TEST_F(Win32OwnFiles, AStagedFileRewrittenBeforeTheCommitFailsItWhole) {
  auto staged = StageFolders(Dir());
  ASSERT_EQ(staged->files.size(), 2u);
  // Let go as where no handle could be kept: it is read through again.
  staged->files.back().temporary->Close();
  WriteBytes(fs::path(staged->files.back().temporary->Path()), "Y");
  EXPECT_EQ(FaultOf<archive::CommitError>([&] { CommitUpdate(*staged); }), archive::CommitFault::kStagedFileNotPlaced);
  staged.reset();
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"outside/", "update.zip", "x.dll"}));
  EXPECT_EQ(ReadBytes(Dir() / "x.dll"), "installed");
}

}  // namespace
