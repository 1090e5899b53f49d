// The updater's own files in the installation folder (lock, journal,
// backups, staged files, update.zip) are its own alone: a link of such a
// name is never followed, a hard link never written through, and a staged
// file that another program rewrote never takes its target's place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "archive/file_ops.h"
#include "archive/journal.h"
#include "archive/temp_name.h"
#include "framework/sysutils.h"
#include "install/update_archive.h"
#include "install/update_lock.h"
#include "scratch_directory.h"

namespace {

String Name(const fs::path& path) { return Utf8ToString(path.string()); }

// An installation folder "install" beside a folder "outside" with the user's
// file, which nothing the updater does in "install" may touch.
class OwnFiles : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    fs::create_directory(Outside());
    fs::create_directory(Install());
    fs::current_path(Install());
    WriteBytes(UserFile(), "the user's letter");
  }
  fs::path Outside() const { return Dir() / "outside"; }
  fs::path Install() const { return Dir() / "install"; }
  fs::path UserFile() const { return Outside() / "brief.doc"; }
  void ExpectUserFileUntouched() const {
    EXPECT_EQ(ListDirectory(Outside()), std::set<std::string>{"brief.doc"});
    EXPECT_EQ(ReadBytes(UserFile()), "the user's letter");
  }
};

TEST_F(OwnFiles, DeletionTakesOnlyARegularFileOfItsOwnName) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool deleted;
    bool stays;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, true, false},
      {"a regular file", [](const fs::path& p) { WriteBytes(p, "ours"); }, true, false},
      {"a link to the user's file", [this](const fs::path& p) { fs::create_symlink(UserFile(), p); }, false, true},
      {"a link to nowhere", [this](const fs::path& p) { fs::create_symlink(Outside() / "none", p); }, false, true},
      {"a link to the outside folder", [this](const fs::path& p) { fs::create_directory_symlink(Outside(), p); },
       false, true},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false, true},
      // Only this name goes; the user's file stays under its own.
      {"a hard link to the user's file", [this](const fs::path& p) { fs::create_hard_link(UserFile(), p); }, true,
       false},
  };
  for (const auto& c : cases) {
    const fs::path path = Install() / archive::kJournalName;
    c.make(path);
    EXPECT_EQ(archive::DeleteFileAt(Name(path)), c.deleted) << c.what;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.stays) << c.what;
    ExpectUserFileUntouched();
    fs::remove(path);
  }
}

TEST_F(OwnFiles, TheJournalIsNeverWrittenOrReadThroughALink) {
  const fs::path journal = Install() / archive::kJournalName;
  fs::create_symlink(UserFile(), journal);
  EXPECT_FALSE(archive::WriteDurableFile(Name(journal), "journal"));
  EXPECT_EQ(archive::ReadSmallFile(Name(journal), 1024), std::nullopt);
  ExpectUserFileUntouched();
  fs::remove(journal);

  fs::create_hard_link(UserFile(), journal);
  EXPECT_TRUE(archive::WriteDurableFile(Name(journal), "journal"));
  EXPECT_EQ(ReadBytes(journal), "journal");
  ExpectUserFileUntouched();
}

TEST_F(OwnFiles, AJournalOfLinksMovesOrDeletesNothingOutside) {
  // A staged file and a backup that are links to the user's file, and a new
  // target that is one too: the restore leaves each link as it is.
  const String staged = archive::RandomTemporaryName(L"");
  const String backup = archive::RandomBackupName();
  fs::create_symlink(UserFile(), Install() / StringToUtf8(staged));
  fs::create_symlink(UserFile(), Install() / StringToUtf8(backup));
  fs::create_symlink(UserFile(), Install() / "neu.txt");
  auto record = [](const String& target, const String& backup, const String& staged, bool hadTarget) {
    archive::JournalRecord r;
    r.target = target;
    r.backup = backup;
    r.staged = staged;
    r.hadTarget = hadTarget;
    return r;
  };
  const std::vector<archive::JournalRecord> records = {
      record(L"readme.txt", backup, archive::RandomTemporaryName(L""), true),
      record(L"neu.txt", archive::RandomBackupName(), archive::RandomTemporaryName(L""), false),
      record(L"x.txt", archive::RandomBackupName(), staged, false),
  };
  WriteBytes(Install() / archive::kJournalName, archive::EncodeJournal(records));
  // Whatever the recovery makes of it (a later run may end it): what matters
  // is that nothing outside changed.
  archive::FinishInterruptedCommit(Name(Install()), L"");
  ExpectUserFileUntouched();
  EXPECT_FALSE(fs::exists(Install() / "readme.txt")) << "a link is no backup of ours to restore";
}

TEST_F(OwnFiles, TheDownloadIsANewFileWhateverStoodThere) {
  fs::create_hard_link(UserFile(), Install() / "update.zip");
  CreateUpdateArchive()->WriteBuffer("PK", 2);
  EXPECT_EQ(ReadBytes(Install() / "update.zip"), "PK");
  ExpectUserFileUntouched();
  EmptyUpdateArchive();
  EXPECT_EQ(ReadBytes(Install() / "update.zip"), "");
  fs::remove(Install() / "update.zip");

  for (const fs::path& target : {UserFile(), Outside() / "none"}) {
    fs::create_symlink(target, Install() / "update.zip");
    EXPECT_THROW(CreateUpdateArchive(), EStreamError);
    EmptyUpdateArchive();
    RemoveUpdateArchive();
    EXPECT_TRUE(fs::is_symlink(Install() / "update.zip"));
    ExpectUserFileUntouched();
    fs::remove(Install() / "update.zip");
  }
}

TEST_F(OwnFiles, TheLockIsNeverTakenThroughALink) {
  fs::create_symlink(UserFile(), Install() / archive::kLockName);
  EXPECT_THROW(install::UpdateLock::Acquire(Name(Install())), install::UpdateLockError);
  ExpectUserFileUntouched();
}

// Staging the archive "folders_infozip" (x.dll, y.dll) over an installed x.dll.
class StagedBytes : public OwnFiles {
 protected:
  std::unique_ptr<archive::StagedUpdate> Stage() {
    WriteBytes(Install() / "x.dll", "installed");
    fs::copy_file(ArchivesDir() / "folders_infozip.zip", Install() / "update.zip");
    unzipper_.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
    auto staged = StageUpdateArchive(unzipper_, Name(Install()));
    unzipper_.CloseArchive();
    return staged;
  }
  void ExpectOldInstallation() {
    EXPECT_EQ(ListDirectory(Install()), (std::set<std::string>{"update.zip", "x.dll"}));
    EXPECT_EQ(ReadBytes(Install() / "x.dll"), "installed");
  }
  TAbUnZipper unzipper_;
};

TEST_F(StagedBytes, AStagedFileChangedBeforeTheCommitFailsItWhole) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool leavesLink = false;  // a link is never removed, nor followed
  } cases[] = {
      {"rewritten in place", [](const fs::path& p) { WriteBytes(p, "z"); }},
      {"the same length", [](const fs::path& p) { WriteBytes(p, ReadBytes(p) == "y" ? "Y" : "X"); }},
      {"replaced by another file",
       [](const fs::path& p) {
         WriteBytes(p.string() + ".new", ReadBytes(p) + "!");
         fs::rename(p.string() + ".new", p);
       }},
      {"replaced by a link to the user's file",
       [this](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(UserFile(), p);
       },
       true},
      {"hard-linked from elsewhere", [this](const fs::path& p) { fs::create_hard_link(p, Outside() / "staged"); }},
  };
  for (const auto& c : cases) {
    auto staged = Stage();
    ASSERT_EQ(staged->files.size(), 2u);
    const fs::path changed = StringToUtf8(staged->files.back().temporary->Path());
    c.change(changed);
    EXPECT_EQ(FaultOf<archive::CommitError>([&] { CommitUpdate(*staged); }), archive::CommitFault::kStagedFileNotPlaced)
        << c.what;
    staged.reset();
    EXPECT_EQ(fs::is_symlink(changed), c.leavesLink) << c.what;
    fs::remove(changed);
    // What the link kept, the next run's clean-up removes.
    archive::RemoveLeftoverTemporaryFiles(Name(Install()));
    ExpectOldInstallation();
    fs::remove(Outside() / "staged");
    ExpectUserFileUntouched();
    fs::remove(Install() / "update.zip");
  }
}

TEST_F(StagedBytes, UnchangedStagedFilesAreCommitted) {
  auto staged = Stage();
  CommitUpdate(*staged);
  staged.reset();
  // The replaced x.dll waits in the working folder until Quorbix! runs again.
  EXPECT_EQ(ListDirectory(Install()), (std::set<std::string>{"update.zip", "x.dll", "y.dll", "~qx-work/"}));
  archive::RemoveLeftoverTemporaryFiles(Name(Install()));
  EXPECT_EQ(ListDirectory(Install()), (std::set<std::string>{"update.zip", "x.dll", "y.dll"}));
  EXPECT_EQ(ReadBytes(Install() / "x.dll"), "x");
}

}  // namespace
