// The updater's own files with the real Win32 code: the lock deleted when it
// is released and never taken twice, a hard link under the lock's or the
// archive's name removed as one name of the file, and a staged file
// rewritten before the commit never taking its target's place. (Links to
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

TEST_F(Win32OwnFiles, AStagedFileRewrittenBeforeTheCommitFailsItWhole) {
  WriteBytes(Dir() / "x.dll", "installed");
  fs::copy_file(ArchivesDir() / "folders_infozip.zip", Dir() / "update.zip");
  TAbUnZipper unzipper;
  unzipper.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
  auto staged = StageUpdateArchive(unzipper, Dir().wstring());
  unzipper.CloseArchive();
  ASSERT_EQ(staged->files.size(), 2u);
  WriteBytes(fs::path(staged->files.back().temporary->Path()), "Y");
  EXPECT_EQ(FaultOf<archive::CommitError>([&] { CommitUpdate(*staged); }), archive::CommitFault::kStagedFileNotPlaced);
  staged.reset();
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"outside/", "update.zip", "x.dll"}));
  EXPECT_EQ(ReadBytes(Dir() / "x.dll"), "installed");
}

}  // namespace
