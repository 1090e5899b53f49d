// A commit cut short (the updater killed, the power lost) after the new
// quorbix.exe took its place: the next run, started by that quorbix.exe,
// ends it first, without a word and whatever the version check then says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/journal.h"
#include "archive/sha256.h"
#include "framework/dialogs.h"
#include "framework/posix/descriptor.h"
#include "sequence_fixture.h"

using testhttp::ConnectionScript;
using testhttp::Response;

namespace {

// Takes `a` by value so the caller's list stays as it was, and returns a's lines followed by b's.
// This lets a timeline be built from a fixed head and ClosingCountdownFrom's tail.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One installed file in both versions. A null oldBytes means the journal record gets hadTarget
// false and no backup file is written for it.
struct FileVersions {
  std::string name;
  const char* oldBytes;  // nullptr: new in 1.5
  std::string newBytes;
};

// The order matters: index 0, quorbix.exe, is the one file already moved into place, and index 2,
// data.dll, is the staged file that lostStaged deletes.
const std::vector<FileVersions> kFiles = {
    {"quorbix.exe", "version 1.4", "version 1.5"},
    {"readme.txt", "readme 1.4", "readme 1.5"},
    {"data.dll", nullptr, "data 1.5"},
};

// The index goes after a fixed prefix, so for example i = 2 gives "~qx1000000000000002.tmp". Every
// working name starts with "~qx", which is what WorkingFiles looks for.
std::string StagedName(size_t i) { return "~qx100000000000000" + std::to_string(i) + ".tmp"; }
std::string BackupName(size_t i) { return "~qx000000000000000" + std::to_string(i) + ".bak"; }

// What a commit of 1.5 over 1.4 killed right after quorbix.exe took its
// place leaves; with `lostStaged`, data.dll's staged file is gone too.
void CutAfterQuorbixPlaced(const std::string& dir, bool lostStaged) {
  // A temporary ofstream truncates any existing file and is flushed and closed at the end of the
  // statement.
  const auto write = [&dir](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  std::vector<archive::JournalRecord> records;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    const FileVersions& f = kFiles[i];
    archive::JournalRecord r;
    r.target = Utf8ToString(f.name);
    r.backup = Utf8ToString(BackupName(i));
    r.staged = Utf8ToString(StagedName(i));
    // hadTarget follows from oldBytes. stagedSize and stagedSha256 always describe the 1.5 bytes,
    // whichever name those bytes are written under.
    r.hadTarget = f.oldBytes != nullptr;
    r.stagedSize = f.newBytes.size();
    archive::Sha256 sha256;
    sha256.Update(reinterpret_cast<const uint8_t*>(f.newBytes.data()), f.newBytes.size());
    r.stagedSha256 = sha256.Finish();
    records.push_back(r);
    // Only files that existed in 1.4 get a backup, holding their old bytes.
    if (f.oldBytes) write(BackupName(i), f.oldBytes);
    // quorbix.exe (i == 0) is written under its own name, as the cut left it. The other files stay
    // under their staged names.
    write(i == 0 ? f.name : StagedName(i), f.newBytes);
  }
  // The journal is written last and holds all three records.
  write("~qx-commit.journal", archive::EncodeJournal(records));
  // Removing data.dll's staged file (index 2) means the commit cannot be finished forward. The
  // cases expect 1.4 to be put back.
  if (lostStaged) std::filesystem::remove(dir + "/" + StagedName(2));
}

// `rfind(prefix, 0) == 0` is a prefix test. The lock file is left out because it may remain after
// a run, so an empty result means no journal, backup or staged file is left.
Lines WorkingFiles(const std::string& dir) {
  Lines names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("~qx", 0) == 0 && name != "~qx-update.lock") names.push_back(name);
  }
  return names;
}

// The timeline when the offered version is the running one. After a one-second pause a status text
// counts down from 3 to 0, one second apart, and then the window closes with exit code 0.
const Lines kNoNewVersion = {
    "0 pause 1000",
    "1000 show: Keine neue Version (3)", "1000 pump: Keine neue Version (3)", "1000 pause 1000",
    "2000 show: Keine neue Version (2)", "2000 pump: Keine neue Version (2)", "2000 pause 1000",
    "3000 show: Keine neue Version (1)", "3000 pump: Keine neue Version (1)", "3000 pause 1000",
    "4000 show: Keine neue Version (0)", "4000 close",                        "4000 exit 0",
};

}  // namespace

// Each case starts from an emptied directory holding the same cut commit, runs as version 1.5, and
// checks the timeline, the single request and the files left behind.
TEST_F(SequenceTest, ACommitCutShortEndsSilentlyBeforeTheVersionCheck) {
  // At 1000 ms the confirmation dialog offers 1.6 over 1.5 and is answered Abbrechen (the
  // session's mrCancel). The closing countdown then also starts at 1000 ms and exit follows at
  // 3000.
  const Lines declined = Concat(
      {"0 pause 1000",
       "1000 dialog Bestätigen [information] [OK*,Abbrechen] -> Abbrechen: "
       "Ihre Version: 1.5\\n\\rAktuelle Version: 1.6\\n\\rUpdaten?"},
      Concat(ClosingCountdownFrom(1000), {"3000 exit 0"}));
  const struct {
    const char* name;
    const char* newest;
    bool lostStaged;
    bool otherUpdater;  // holds the lock: this run leaves the folder to it
    Lines seen;
    const char* installed;  // "1.4", "1.5", or "cut" as it was left
  } cases[] = {
      {"the same version offered", "1.5", false, false, kNoNewVersion, "1.5"},
      {"a newer version offered and declined", "1.6", false, false, declined, "1.5"},
      // No way forward: the old installation is put back.
      {"a staged file lost", "1.5", true, false, kNoNewVersion, "1.4"},
      {"another updater at work", "1.5", false, true, kNoNewVersion, "cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the directory keeps one case's finished or restored files out of the next case.
    for (const auto& item : std::filesystem::directory_iterator(installDir)) std::filesystem::remove(item.path());
    CutAfterQuorbixPlaced(installDir, c.lostStaged);
    // The descriptor lives for one iteration, so the flock is released when it closes at the end
    // of the case.
    posix::Descriptor other;
    if (c.otherUpdater) {
      other.reset(::open((installDir + "/~qx-update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
      // With LOCK_NB the assertion fails instead of blocking if the lock cannot be taken.
      ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    // A new session per case starts with an empty timeline and its own answers. Run uses the
    // newest session, which is this one.
    headless::Session fresh;
    fresh.dialogAnswers = {mrCancel};
    ServeNewest(c.newest);
    EXPECT_EQ(Run("1.5"), 0);
    EXPECT_EQ(Seen(), c.seen);
    // The version check is sent exactly once, even when the commit is rolled back or left to the
    // other updater.
    EXPECT_EQ(RequestLines(), Lines{"GET /qx/newest HTTP/1.1"});
    // While the lock is held elsewhere, the journal, the placed quorbix.exe and readme's backup
    // all stay as the cut left them.
    if (std::string(c.installed) == "cut") {
      EXPECT_TRUE(Exists("~qx-commit.journal"));
      EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.5");
      EXPECT_EQ(ReadFile(BackupName(1)), "readme 1.4");
      continue;
    }
    // When isNew is false the run rolled back: every old file is back, and data.dll, which is new
    // in 1.5, is gone.
    const bool isNew = std::string(c.installed) == "1.5";
    for (const FileVersions& f : kFiles) {
      if (isNew) {
        EXPECT_EQ(ReadFile(f.name), f.newBytes) << f.name;
      } else if (f.oldBytes) {
        EXPECT_EQ(ReadFile(f.name), f.oldBytes) << f.name;
      } else {
        EXPECT_FALSE(Exists(f.name)) << f.name;
      }
    }
    // Finishing forward and rolling back both leave no working file.
    EXPECT_EQ(WorkingFiles(installDir), Lines{});
  }
}

// After the forward end, a newer version installs as ever.
TEST_F(SequenceTest, AfterACommitCutShortANewerVersionInstallsWhole) {
  // The 1.6 archive carries only quorbix.exe and data.dll. readme.txt therefore has to read
  // "readme 1.5", which only the forward finish of the cut commit can have written.
  CutAfterQuorbixPlaced(installDir, false);
  // One connection answers both requests in order: first the version text, then the archive.
  ConnectionScript c;
  c.Answer(Response("200 OK", {}, "1.6"))
      .Answer(Response("200 OK", {}, MakeZip({{"quorbix.exe", "version 1.6"}, {"data.dll", "data 1.6"}})));
  Serve({c});
  // Both dialogs the run shows are answered OK.
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.5"), 0);
  EXPECT_EQ(RequestLines(), (Lines{"GET /qx/newest HTTP/1.1", "GET /qx/1.6/update.zip HTTP/1.1"}));
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.6");
  EXPECT_EQ(ReadFile("data.dll"), "data 1.6");
  EXPECT_EQ(ReadFile("readme.txt"), "readme 1.5");
  EXPECT_EQ(WorkingFiles(installDir), Lines{});
  // The downloaded archive is removed as well.
  EXPECT_FALSE(Exists("update.zip"));
}
