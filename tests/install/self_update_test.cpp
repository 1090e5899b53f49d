// A new update.exe in the archive takes the running updater's place in the
// same commit as the other files, only when the updater check passes it;
// a commit that fails after the swap puts the old updater back.
#include <set>
#include <string>

#include "archive/commit.h"
#include "archive/staging.h"
#include "install/ab_unzipper.h"
#include "scratch_directory.h"

namespace {

String Wide(const fs::path& path) {
  const std::u8string text = path.u8string();
  return Utf8ToString(std::string(text.begin(), text.end()));
}

class SelfUpdate : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    WriteBytes(Dir() / "update.exe", "updater A");
    WriteBytes(Dir() / "readme.txt", "readme 1.4");
    fs::copy_file(ArchivesDir() / "with_updater.zip", Dir() / "update.zip");
    unzipper_.OpenArchive(Wide(Dir() / "update.zip"), archive::ArchiveSharing::kReadOnly);
  }
  void TearDown() override {
    unzipper_.CloseArchive();
    ScratchDirectory::TearDown();
  }
  std::unique_ptr<archive::StagedUpdate> Stage(const archive::UpdaterCheck& check) {
    return archive::StageEntries(*unzipper_.Archive(), unzipper_.Selected(L"*"), Wide(Dir()),
                                 Wide(Dir() / "update.exe"), check);
  }

  TAbUnZipper unzipper_;
};

const archive::UpdaterCheck kOurs = [](const String& path) {
  return ReadBytes(Utf8Path(StringToUtf8(path))) == "updater B";
};

TEST_F(SelfUpdate, ANewUpdaterTakesTheOwnExecutablesPlaceOnlyWhenTheCheckPassesIt) {
  const struct {
    const char* name;
    archive::UpdaterCheck check;
    const char* updater;
  } cases[] = {
      {"an updater of ours", kOurs, "updater B"},
      {"anything else", [](const String&) { return false; }, "updater A"},
      {"a run that takes no updaters", archive::UpdaterCheck(), "updater A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Dir() / "update.exe", "updater A");
    WriteBytes(Dir() / "readme.txt", "readme 1.4");
    std::unique_ptr<archive::StagedUpdate> staged = Stage(c.check);
    archive::CommitStaged(*staged);
    staged.reset();
    EXPECT_EQ(ReadBytes(Dir() / "update.exe"), c.updater);
    EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), "readme 1.5");
    // The old file goes with the leftovers (a running image on Windows with
    // the next run's clean-up).
    archive::RemoveLeftoverTemporaryFiles(Wide(Dir()));
    EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"readme.txt", "update.exe", "update.zip"}));
  }
}

// The own executable is known by the file itself under any other name; a
// copy of the same length and time is another file.
TEST_F(SelfUpdate, TheOwnExecutableUnderAnotherNameIsKnownByTheFileItself) {
  const fs::path own = Dir() / "own.exe";
  const struct {
    const char* name;
    bool link;
    std::set<String> staged;
  } cases[] = {
      {"a second name of the file", true, {L"update.exe"}},
      {"a copy", false, {L"update.exe", L"readme.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(own);
    if (c.link) {
      fs::create_hard_link(Dir() / "readme.txt", own);
    } else {
      fs::copy_file(Dir() / "readme.txt", own);
      fs::last_write_time(own, fs::last_write_time(Dir() / "readme.txt"));
    }
    std::unique_ptr<archive::StagedUpdate> staged = archive::StageEntries(
        *unzipper_.Archive(), unzipper_.Selected(L"*"), Wide(Dir()), Wide(own), archive::UpdaterCheck());
    std::set<String> names;
    for (const archive::StagedFile& file : staged->files) names.insert(file.targetName);
    EXPECT_EQ(names, c.staged);
  }
}

TEST_F(SelfUpdate, ACommitThatFailsAfterTheSwapPutsTheOldUpdaterBack) {
  std::unique_ptr<archive::StagedUpdate> staged = Stage(kOurs);
  ASSERT_EQ(staged->files.size(), 2u);
  // The readme's staged bytes changed after staging: it is placed after the
  // new updater, and refused.
  for (const archive::StagedFile& file : staged->files) {
    if (file.ownExecutable) continue;
    // Let go first: the handle that wrote it lets nobody else write it.
    file.temporary->Close();
    WriteBytes(Utf8Path(StringToUtf8(file.temporary->Path())), "someone else's");
  }
  EXPECT_EQ(FaultOf<archive::CommitError>([&] { archive::CommitStaged(*staged); }),
            archive::CommitFault::kStagedFileNotPlaced);
  staged.reset();
  EXPECT_EQ(ReadBytes(Dir() / "update.exe"), "updater A");
  EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), "readme 1.4");
  archive::RemoveLeftoverTemporaryFiles(Wide(Dir()));
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"readme.txt", "update.exe", "update.zip"}));
}

}  // namespace
