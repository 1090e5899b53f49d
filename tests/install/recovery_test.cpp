// A commit cut short at any point is ended by the next run: forward to the
// new installation when every staged file is at hand with its bytes, back
// to the old one otherwise; a journal that is not the updater's is set aside
// with nothing it names touched.
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/commit.h"
#include "archive/journal.h"
#include "archive/sha256.h"
#include "archive/temp_name.h"
#include "install/update_archive.h"
#include "scratch_directory.h"

namespace {

struct FileVersions {
  std::string name;
  const char* oldBytes;  // nullptr: new in this version
  std::string newBytes;
};

const std::vector<FileVersions> kFiles = {
    {"quorbix.exe", "exe 1.4", "exe 1.5"},
    {"readme.txt", "readme 1.4", "readme 1.5"},
    {"new.dll", nullptr, "new 1.5"},
    {"same.txt", "unchanged", "unchanged"},  // the same bytes in both versions
};

std::string BackupName(size_t i) { return "~qx000000000000000" + std::to_string(i) + ".bak"; }
std::string StagedName(size_t i) { return "~qx100000000000000" + std::to_string(i) + ".tmp"; }
// The same names in the working folder's buckets, two records a bucket.
std::string Bucket(size_t i) { return "~qx-work/000" + std::to_string(i / 2); }
std::string BucketBackup(size_t i) { return Bucket(i) + "/" + BackupName(i); }
std::string BucketStaged(size_t i) { return Bucket(i) + "/" + StagedName(i); }

archive::Sha256Digest Digest(const std::string& bytes) {
  archive::Sha256 sha256;
  sha256.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return sha256.Finish();
}

std::vector<archive::JournalRecord> Records() {
  std::vector<archive::JournalRecord> records;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    archive::JournalRecord r;
    r.target = Utf8ToString(kFiles[i].name);
    r.backup = Utf8ToString(BackupName(i));
    r.staged = Utf8ToString(StagedName(i));
    r.hadTarget = kFiles[i].oldBytes != nullptr;
    r.stagedSize = kFiles[i].newBytes.size();
    r.stagedSha256 = Digest(kFiles[i].newBytes);
    records.push_back(r);
  }
  return records;
}

using Recovery = ScratchDirectory;

String Directory(const fs::path& dir) {
  const std::u8string text = dir.u8string();
  return Utf8ToString(std::string(text.begin(), text.end()));
}

// What a commit killed after `asideMoves` old files went to their backups
// and then `placedMoves` staged files took their places leaves.
void CutCommit(const fs::path& dir, size_t asideMoves, size_t placedMoves) {
  for (size_t i = 0; i < kFiles.size(); ++i) {
    if (kFiles[i].oldBytes) WriteBytes(dir / kFiles[i].name, kFiles[i].oldBytes);
    WriteBytes(dir / StagedName(i), kFiles[i].newBytes);
  }
  WriteBytes(dir / "~qx-commit.journal", archive::EncodeJournal(Records()));
  for (size_t i = 0, moved = 0; i < kFiles.size() && moved < asideMoves; ++i) {
    if (!kFiles[i].oldBytes) continue;
    fs::rename(dir / kFiles[i].name, dir / BackupName(i));
    ++moved;
  }
  for (size_t i = 0; i < placedMoves; ++i) fs::rename(dir / StagedName(i), dir / kFiles[i].name);
}

void ExpectInstallation(const fs::path& dir, bool newOne) {
  for (const FileVersions& f : kFiles) {
    if (newOne) {
      EXPECT_EQ(ReadBytes(dir / f.name), f.newBytes) << f.name;
    } else if (f.oldBytes) {
      EXPECT_EQ(ReadBytes(dir / f.name), f.oldBytes) << f.name;
    } else {
      EXPECT_FALSE(fs::exists(dir / f.name)) << f.name;
    }
  }
}

// The installation's names, and nothing else.
std::set<std::string> InstallationNames(bool newOne) {
  std::set<std::string> names;
  for (const FileVersions& f : kFiles) {
    if (newOne || f.oldBytes) names.insert(f.name);
  }
  return names;
}

void Clear(const fs::path& dir) {
  for (const auto& item : fs::directory_iterator(dir)) fs::remove_all(item.path());
}

// What a commit in the working folder killed after `linkedFiles` old files
// got their backup names as second names and then `placedFiles` staged
// files replaced their targets leaves.
void CutWorkingFolderCommit(const fs::path& dir, size_t linkedFiles, size_t placedFiles) {
  std::vector<archive::JournalRecord> records = Records();
  for (size_t i = 0; i < kFiles.size(); ++i) {
    fs::create_directories(dir / Bucket(i));
    if (kFiles[i].oldBytes) WriteBytes(dir / kFiles[i].name, kFiles[i].oldBytes);
    WriteBytes(dir / BucketStaged(i), kFiles[i].newBytes);
    records[i].backup = Utf8ToString(BucketBackup(i));
    records[i].staged = Utf8ToString(BucketStaged(i));
  }
  WriteBytes(dir / "~qx-commit.journal", archive::EncodeJournal(records));
  for (size_t i = 0, linked = 0; i < kFiles.size() && linked < linkedFiles; ++i) {
    if (!kFiles[i].oldBytes) continue;
    fs::create_hard_link(dir / kFiles[i].name, dir / BucketBackup(i));
    ++linked;
  }
  for (size_t i = 0; i < placedFiles; ++i) fs::rename(dir / BucketStaged(i), dir / kFiles[i].name);
}

// The same in the working folder: the old files getting second names, then
// the staged files replacing their names; the buckets and the working folder
// go with the leftovers.
TEST_F(Recovery, EveryCutPointInTheWorkingFolderEndsWhollyNewOrWhollyOld) {
  const size_t olds = 3;
  for (const char* damage : {"", "changed", "gone"}) {
    for (size_t linked = 0; linked <= olds; ++linked) {
      for (size_t placed = 0; placed <= (linked == olds ? kFiles.size() : 0); ++placed) {
        SCOPED_TRACE(std::string(damage) + " linked " + std::to_string(linked) + " placed " + std::to_string(placed));
        Clear(Dir());
        CutWorkingFolderCommit(Dir(), linked, placed);
        const bool damaged = *damage != '\0' && placed < 3;
        if (damaged && std::string(damage) == "changed") WriteBytes(Dir() / BucketStaged(2), "new 1.X");
        if (damaged && std::string(damage) == "gone") fs::remove(Dir() / BucketStaged(2));
        EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()),
                  damaged ? archive::Recovery::kRolledBack : archive::Recovery::kFinished);
        ExpectInstallation(Dir(), !damaged);
        // A commit undone or ended twice ends the same.
        EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kNothing);
        RecoverInstallation(Directory(Dir()));
        EXPECT_EQ(ListDirectory(Dir()), InstallationNames(!damaged));
      }
    }
  }
}

// A commit that succeeded and started Quorbix! again, cut before its
// backups went: the next run removes them and keeps the new installation.
TEST_F(Recovery, BackupsLeftAfterACommitGoWithoutUndoingIt) {
  CutWorkingFolderCommit(Dir(), 3, kFiles.size());
  fs::remove(Dir() / "~qx-commit.journal");
  RecoverInstallation(Directory(Dir()));
  ExpectInstallation(Dir(), true);
  EXPECT_EQ(ListDirectory(Dir()), InstallationNames(true));
}

// A bucket or working folder that is a link leads out of the folder: the
// journal naming it is set aside, nothing is moved through it, and the
// clean-up leaves the link and what it points to.
TEST_F(Recovery, ALinkAsABucketOrAsTheWorkingFolderIsNeverUsed) {
  for (const char* linked : {"~qx-work/0001", "~qx-work"}) {
    SCOPED_TRACE(linked);
    Clear(Dir());
    CutWorkingFolderCommit(Dir(), 3, 1);
    const fs::path outside = Dir() / "outside";
    fs::rename(Dir() / linked, outside);
    std::error_code error;
    fs::create_directory_symlink(outside, Dir() / linked, error);
    if (error) GTEST_SKIP() << "no links to folders here";
    const std::set<std::string> inside = ListDirectory(outside);
    EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kSetAside);
    EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), "readme 1.4");
    RecoverInstallation(Directory(Dir()));
    EXPECT_EQ(ListDirectory(outside), inside);
    EXPECT_TRUE(fs::is_symlink(Dir() / linked));
  }
}

// Every point a kill can cut the moves at: the old files going aside, then
// the staged files coming in (a finishing run cut short leaves the same).
TEST_F(Recovery, EveryCutPointEndsWhollyNewWhenTheStagedFilesAreIntactElseWhollyOld) {
  const size_t olds = 3;
  for (const char* damage : {"", "changed", "gone"}) {
    for (size_t aside = 0; aside <= olds; ++aside) {
      for (size_t placed = 0; placed <= (aside == olds ? kFiles.size() : 0); ++placed) {
        SCOPED_TRACE(std::string(damage) + " aside " + std::to_string(aside) + " placed " + std::to_string(placed));
        Clear(Dir());
        CutCommit(Dir(), aside, placed);
        // new.dll's staged file, not yet placed, is changed or gone. (Had
        // same.txt's gone, its target would hold its bytes: placed.)
        const bool damaged = *damage != '\0' && placed < 3;
        if (damaged && std::string(damage) == "changed") WriteBytes(Dir() / StagedName(2), "new 1.X");
        if (damaged && std::string(damage) == "gone") fs::remove(Dir() / StagedName(2));
        EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()),
                  damaged ? archive::Recovery::kRolledBack : archive::Recovery::kFinished);
        ExpectInstallation(Dir(), !damaged);
        RecoverInstallation(Directory(Dir()));  // the clean-up of leftovers
        EXPECT_EQ(ListDirectory(Dir()), InstallationNames(!damaged));
      }
    }
  }
}

// A finishing or undoing run killed on its way leaves a state the next run
// ends the same way.
TEST_F(Recovery, ARecoveryCutShortIsEndedByTheNextRun) {
  CutCommit(Dir(), 3, 2);
  // Undoing began: the placed quorbix.exe went to a new backup name, its
  // old file is not back yet.
  fs::rename(Dir() / "quorbix.exe", Dir() / "~qx2000000000000000.bak");
  EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kRolledBack);
  ExpectInstallation(Dir(), false);
}

// A commit that found the journal's name taken wrote its journal under the
// spare name; the next run ends it from there.
TEST_F(Recovery, ACommitJournaledUnderTheSpareNameIsEnded) {
  CutCommit(Dir(), 3, 1);
  fs::rename(Dir() / "~qx-commit.journal", Dir() / "~qx-commit-2.journal");
  EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kFinished);
  ExpectInstallation(Dir(), true);
  EXPECT_FALSE(fs::exists(Dir() / "~qx-commit-2.journal"));
}

// Nothing a journal names is touched unless all of it is the updater's.
TEST_F(Recovery, AJournalThatIsNotTheUpdatersIsSetAsideAndTheUpdateGoesOn) {
  std::vector<archive::JournalRecord> userFiles = Records();
  userFiles[0].backup = L"brief.doc";
  userFiles[1].staged = L"notizen.txt";
  const std::string whole = archive::EncodeJournal(Records());
  const struct {
    const char* name;
    std::string journal;  // empty: a folder of that name, holding a file
    String ownExecutable;
  } cases[] = {
      {"naming user files", archive::EncodeJournal(userFiles), String()},
      {"cut short while it was written", whole.substr(0, whole.size() / 2), String()},
      {"not a journal at all", "Quorbix! 1.4 Notizen", String()},
      {"a folder", "", String()},
      {"naming the updater itself", whole, L"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear(Dir());
    CutCommit(Dir(), 3, 2);
    WriteBytes(Dir() / "brief.doc", "Sehr geehrte");
    WriteBytes(Dir() / "notizen.txt", "Notizen");
    const fs::path journal = Dir() / "~qx-commit.journal";
    fs::remove(journal);
    if (c.journal.empty()) {
      fs::create_directory(journal);
      WriteBytes(journal / "inside.txt", "kept");
    } else {
      WriteBytes(journal, c.journal);
    }
    const String own = c.ownExecutable.empty() ? String() : Directory(Dir() / "quorbix.exe");
    std::set<std::string> before = ListDirectory(Dir());
    EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), own), archive::Recovery::kSetAside);
    // Every other name as it was: no file moved or deleted. The journal's
    // name goes to a backup name; a folder may also be left as it is.
    std::set<std::string> after = ListDirectory(Dir());
    std::string setAside = "~qx-commit.journal/";
    if (!fs::exists(journal)) {
      before.erase(c.journal.empty() ? "~qx-commit.journal/" : "~qx-commit.journal");
      ASSERT_EQ(after.size(), before.size() + 1);
      for (const std::string& name : after) {
        if (!before.count(name)) setAside = name;
      }
      EXPECT_TRUE(archive::IsBackupName(Utf8ToString(setAside.substr(0, 23)))) << setAside;
    } else {
      EXPECT_TRUE(c.journal.empty());
    }
    for (const std::string& name : before) EXPECT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(ReadBytes(Dir() / "brief.doc"), "Sehr geehrte");
    EXPECT_EQ(ReadBytes(Dir() / "notizen.txt"), "Notizen");
    EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), "readme 1.5");
    EXPECT_EQ(ReadBytes(Dir() / BackupName(1)), "readme 1.4");
    if (c.journal.empty()) {
      EXPECT_EQ(ReadBytes(Dir() / setAside / "inside.txt"), "kept");
    }
  }
}

// A file of someone else's where the old file would go back is kept.
TEST_F(Recovery, AForeignFileAtATargetIsKept) {
  CutCommit(Dir(), 3, 0);
  WriteBytes(Dir() / "quorbix.exe", "someone else's");
  fs::remove(Dir() / StagedName(2));  // no way forward
  EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kRolledBack);
  EXPECT_EQ(ReadBytes(Dir() / "quorbix.exe"), "someone else's");
  EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), "readme 1.4");
}

// A placed file that cannot be moved aside (natively: an immutable file; on
// Windows a handle without sharing): the journal stays, nothing is cleaned
// up, and a later run ends the commit.
TEST_F(Recovery, AHeldFileKeepsTheJournalForALaterRun) {
  CutCommit(Dir(), 3, 2);
  fs::remove(Dir() / StagedName(2));  // no way forward
  const std::string held = (Dir() / "readme.txt").string();
  if (std::system(("chattr +i '" + held + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
  EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kUnfinished);
  EXPECT_TRUE(fs::exists(Dir() / "~qx-commit.journal"));
  EXPECT_EQ(FaultOf<archive::CommitError>([&] { RecoverInstallation(Directory(Dir())); }),
            archive::CommitFault::kNotRestored);
  EXPECT_EQ(ReadBytes(Dir() / BackupName(1)), "readme 1.4") << "the clean-up ran over a kept journal";
  ASSERT_EQ(std::system(("chattr -i '" + held + "'").c_str()), 0);
  EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), String()), archive::Recovery::kRolledBack);
  ExpectInstallation(Dir(), false);
}

// A commit that replaced the updater's own executable (record 0, last
// aside and first in) ends from each point a kill can cut it at, with the
// updater check that recovery is given; without it, or when the staged file
// is no updater, the journal is set aside as ever and nothing is touched.
TEST_F(Recovery, ACommitThatReplacedTheUpdaterEndsFromEveryCutPoint) {
  const auto record = [](const std::string& target, size_t i, const std::string& bytes) {
    archive::JournalRecord r;
    r.target = Utf8ToString(target);
    r.backup = Utf8ToString(BackupName(i));
    r.staged = Utf8ToString(StagedName(i));
    r.hadTarget = true;
    r.stagedSize = bytes.size();
    r.stagedSha256 = Digest(bytes);
    return r;
  };
  const archive::UpdaterCheck ours = [](const String& path) {
    return ReadBytes(fs::path(StringToUtf8(path))).rfind("updater", 0) == 0;
  };
  const archive::UpdaterCheck none;
  enum Cut { kNothingMoved, kReadmeAside, kUpdaterAside, kUpdaterPlaced, kAllPlaced };
  const struct {
    const char* name;
    Cut cut;
    const char* newUpdater;
    const archive::UpdaterCheck* check;
    bool readmeStagedGone;
    archive::Recovery outcome;
  } cases[] = {
      {"nothing moved", kNothingMoved, "updater B", &ours, false, archive::Recovery::kFinished},
      {"the readme aside", kReadmeAside, "updater B", &ours, false, archive::Recovery::kFinished},
      {"the updater aside, its name empty", kUpdaterAside, "updater B", &ours, false, archive::Recovery::kFinished},
      {"the new updater in", kUpdaterPlaced, "updater B", &ours, false, archive::Recovery::kFinished},
      {"all placed", kAllPlaced, "updater B", &ours, false, archive::Recovery::kFinished},
      {"the updater aside, no way forward", kUpdaterAside, "updater B", &ours, true, archive::Recovery::kRolledBack},
      {"the new updater in, no way forward", kUpdaterPlaced, "updater B", &ours, true,
       archive::Recovery::kRolledBack},
      {"staged bytes that are no updater", kUpdaterAside, "not one", &ours, false, archive::Recovery::kSetAside},
      {"a run without the check", kUpdaterAside, "updater B", &none, false, archive::Recovery::kSetAside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear(Dir());
    WriteBytes(Dir() / "update.exe", "updater A");
    WriteBytes(Dir() / "readme.txt", "readme 1.4");
    WriteBytes(Dir() / StagedName(0), c.newUpdater);
    WriteBytes(Dir() / StagedName(1), "readme 1.5");
    WriteBytes(Dir() / "~qx-commit.journal",
               archive::EncodeJournal({record("update.exe", 0, c.newUpdater), record("readme.txt", 1, "readme 1.5")}));
    if (c.cut >= kReadmeAside) fs::rename(Dir() / "readme.txt", Dir() / BackupName(1));
    if (c.cut >= kUpdaterAside) fs::rename(Dir() / "update.exe", Dir() / BackupName(0));
    if (c.cut >= kUpdaterPlaced) fs::rename(Dir() / StagedName(0), Dir() / "update.exe");
    if (c.cut >= kAllPlaced) fs::rename(Dir() / StagedName(1), Dir() / "readme.txt");
    if (c.readmeStagedGone) fs::remove(Dir() / StagedName(1));
    const std::set<std::string> before = ListDirectory(Dir());

    EXPECT_EQ(archive::FinishInterruptedCommit(Directory(Dir()), Directory(Dir() / "update.exe"), *c.check),
              c.outcome);
    if (c.outcome == archive::Recovery::kSetAside) {
      std::set<std::string> after = ListDirectory(Dir());
      after.erase("~qx-commit.journal");
      for (const std::string& name : before) {
        if (name != "~qx-commit.journal") {
          EXPECT_EQ(after.count(name), 1u) << name;
        }
      }
      continue;
    }
    const bool newOne = c.outcome == archive::Recovery::kFinished;
    EXPECT_EQ(ReadBytes(Dir() / "update.exe"), newOne ? c.newUpdater : "updater A");
    EXPECT_EQ(ReadBytes(Dir() / "readme.txt"), newOne ? "readme 1.5" : "readme 1.4");
    archive::RemoveLeftoverTemporaryFiles(Directory(Dir()));
    EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"readme.txt", "update.exe"}));
  }
}

}  // namespace
