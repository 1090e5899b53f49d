// The download and the installation: what the user sees, what reaches the
// update host, and what the installation directory holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <cstdio>
#include <filesystem>

#include "framework/dialogs.h"
#include "framework/posix/descriptor.h"
#include "sequence_fixture.h"
#include "small_file_system.h"
#include "updatemain.h"

using testhttp::ConnectionScript;
using testhttp::Response;

namespace {

// Appends b to a copy of a; used to join runs of expected log lines.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected log line of the first question, answered OK; the \\n\\r are literal backslash
// sequences in the logged text.
const char* kUpdateQuestion =
    "1000 dialog Bestätigen [information] [OK*,Abbrechen] -> OK: "
    "Ihre Version: 1.4\\n\\rAktuelle Version: 1.5\\n\\rUpdaten?";
// The expected log line of the question about closing the host application, answered OK.
const char* kClosingQuestionOk =
    "1000 dialog Bestätigen [information] [OK*,Abbrechen] -> OK: Quorbix! muss geschlossen werden\\n\\rOK?";

// "newest" and then the archive response, on one kept-alive connection.
ConnectionScript NewestThenArchive(const std::string& archiveResponse) {
  // Both answers on one script, so the archive request has to reuse the connection of the version
  // request.
  ConnectionScript c;
  c.Answer(Response("200 OK", {"Content-Type: text/plain"}, "1.5")).Answer(archiveResponse);
  return c;
}

// Lower-case hex without a prefix, as chunk sizes are written; 300 gives "12c".
std::string Hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// The log of every failed download: the first question, the download screen, one error message,
// then the countdown from 1000 and exit at 3000; no closing question, no sweep and no start.
Lines FailedDownload() {
  return Concat({"0 pause 1000", kUpdateQuestion, "1000 show: Lade neue Version", "1000 pump: Lade neue Version",
                 "1000 message update [OK]: unbekannter Fehler :("},
                Concat(ClosingCountdownFrom(1000), {"3000 exit 0"}));
}

}  // namespace

TEST_F(SequenceTest, ConfirmedUpdateDownloadsStopsUnpacksRestartsAndCloses) {
  WriteFile("quorbix.exe", "version 1.4");
  // A file that is not in the archive must survive the installation.
  WriteFile("keep.txt", "not in the archive");
  // The entry inside bin/ checks how folders in the archive are installed.
  const std::string archive = MakeZip({{"quorbix.exe", "version 1.5"}, {"bin/data.dll", "data 1.5"}});
  ASSERT_FALSE(archive.empty());
  Serve({NewestThenArchive(Response("200 OK", {"Content-Type: application/zip"}, archive))});
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.4"), 0);
  // The closing question, three sweeps for quorbix.exe, then unpacking, the restart and the
  // countdown from 5000 to exit at 7000.
  EXPECT_EQ(Seen(), Concat(Concat({"0 pause 1000",
                                   kUpdateQuestion,
                                   "1000 show: Lade neue Version",
                                   "1000 pump: Lade neue Version",
                                   kClosingQuestionOk,
                                   "1000 show: Schließe Quorbix!",
                                   "1000 sweep: quorbix.exe",
                                   "1000 sweep: quorbix.exe",
                                   "1000 sweep: quorbix.exe",
                                   "1000 pump: Schließe Quorbix!",
                                   "1000 pause 1000",
                                   "2000 show: Entpacke neue Version",
                                   "2000 pump: Entpacke neue Version",
                                   "2000 pause 1000",
                                   "3000 show: Starte Quorbix!",
                                   "3000 start-host dontupdate: quorbix.exe",
                                   "3000 pump: Starte Quorbix!",
                                   "3000 pause 1000",
                                   "4000 show: Update erfolgreich",
                                   "4000 pump: Update erfolgreich",
                                   "4000 pause 1000"},
                                  ClosingCountdownFrom(5000)),
                           {"7000 exit 0"}));
  // Exactly two requests, with these paths.
  EXPECT_EQ(RequestLines(), (Lines{"GET /qx/newest HTTP/1.1", "GET /qx/1.5/update.zip HTTP/1.1"}));
  EXPECT_EQ(server->ConnectionsAccepted(), 1);
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.5");
  // bin/data.dll is installed as data.dll at the top level, and no bin folder is created.
  EXPECT_EQ(ReadFile("data.dll"), "data 1.5");
  EXPECT_FALSE(Exists("bin"));
  EXPECT_EQ(ReadFile("keep.txt"), "not in the archive");
  // After a successful installation the archive file is removed.
  EXPECT_FALSE(Exists("update.zip"));
}

TEST_F(SequenceTest, DownloadFailuresEndBeforeTheHostApplicationIsTouched) {
  const std::string archive = MakeZip({{"quorbix.exe", "version 1.5"}});
  // Half of the archive, the point at which the cut, reset and stalled cases stop sending.
  const size_t half = archive.size() / 2;
  // A header promising the whole archive's length; each case appends as much body as it sends.
  const std::string contentLengthHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size()) + "\r\n\r\n";
  // One chunk announced for the whole archive, of which half arrives.
  const std::string chunkedHalf = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  Hex(archive.size()) + "\r\n" + archive.substr(0, half);
  // What the server does once the response is sent: close, reset after 100 ms, or wait 3 s and
  // then send the rest.
  enum class Then { kClose, kReset, kStall };
  const struct {
    const char* name;
    std::string archiveResponse;
    Then then;
    // The body bytes that actually arrive, shown only with a failure; "<html>Wartung</html>" is 20
    // characters.
    size_t archiveSizeAfter;
    // What a stalled case sends after its 3-second pause; empty for the other cases.
    std::string afterStall = {};
  } cases[] = {
      {"error status", Response("404 Not Found", {}, "<html>fehlt</html>"), Then::kClose, 0},
      {"an error page served as success", Response("200 OK", {"Content-Type: text/html"}, "<html>Wartung</html>"),
       Then::kClose, 20},
      {"an empty body", Response("200 OK", {}, ""), Then::kClose, 0},
      {"an archive cut short", Response("200 OK", {}, archive.substr(0, archive.size() - 30)), Then::kClose,
       archive.size() - 30},
      {"a body shorter than announced",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size() + 100) + "\r\n\r\n" + archive,
       Then::kClose, archive.size()},
      {"the connection closed in the middle of the archive", contentLengthHead + archive.substr(0, half),
       Then::kClose, half},
      {"the connection reset in the middle of the archive", contentLengthHead + archive.substr(0, half),
       Then::kReset, half},
      {"the connection closed in the middle of a chunk", chunkedHalf, Then::kClose, half},
      {"the connection reset in the middle of a chunk", chunkedHalf, Then::kReset, half},
      // The rest would come after the time limit.
      {"the host stalls in the middle of the archive", contentLengthHead + archive.substr(0, half), Then::kStall,
       half, archive.substr(half)},
      {"the host stalls in the middle of a chunk", chunkedHalf, Then::kStall, half,
       archive.substr(half) + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its answers and hooks on a new Session rather than on the fixture's session.
    headless::Session fresh;
    fresh.dialogAnswers = {mrOk, mrOk};
    // The download pump comes before the archive is asked for; the host's
    // silence then ends the download after 300 ms instead of a minute.
    fresh.atPump = [](int pump) {
      // Pump 1 is the download pump; a 300 ms read timeout ends the stalled cases long before
      // their 3000 ms pause is over.
      if (pump == 1) Form1->IdHTTP1->ReadTimeoutMs = 300;
    };
    WriteFile("quorbix.exe", "version 1.4");
    // A stale update.zip with content, so the final check proves the failed download emptied it.
    WriteFile("update.zip", "left over from an earlier run, longer than any of the bodies above .....");
    ConnectionScript script = NewestThenArchive(c.archiveResponse);
    // Reset the connection 100 ms after the partial body.
    if (c.then == Then::kReset) script.Stall(100).Reset();
    // Stay silent for 3000 ms, well past the 300 ms timeout, then send the remainder.
    if (c.then == Then::kStall) script.Stall(3000).Send(c.afterStall);
    // Every script ends by closing the connection.
    script.Close();
    Serve({script});
    EXPECT_EQ(Run("1.4"), 0);
    // Neither sweep nor start: the host application is not touched.
    EXPECT_EQ(Seen(), FailedDownload());
    // The installed program stays the old version in every case.
    EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.4");
    // Emptied at the start of the download, and again when it failed: no
    // part of an archive stays on the disk.
    EXPECT_EQ(ReadFile("update.zip").size(), 0u) << "arrived: " << c.archiveSizeAfter;
  }
}

TEST_F(SequenceTest, AnArchiveFileThatCannotBeCreatedFailsTheDownload) {
  // Creating update.zip fails because a directory already has its name.
  ASSERT_EQ(mkdir((installDir + "/update.zip").c_str(), 0755), 0);  // a folder stands in its place
  Serve({NewestThenArchive(Response("200 OK", {}, MakeZip({{"a.txt", "a"}})))});
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.4"), 0);
  EXPECT_EQ(Seen(), FailedDownload());
  // The archive is never requested, so the file must be prepared before the download starts.
  EXPECT_EQ(RequestLines(), Lines{"GET /qx/newest HTTP/1.1"});
}

TEST_F(SequenceTest, DecliningToCloseQuorbixKeepsTheCompleteArchive) {
  const std::string archive = MakeZip({{"quorbix.exe", "version 1.5"}});
  Serve({NewestThenArchive(Response("200 OK", {}, archive))});
  // OK to the update, Cancel to closing the host application.
  session.dialogAnswers = {mrOk, mrCancel};
  EXPECT_EQ(Run("1.4"), 0);
  // The run goes straight from the cancelled closing question to the countdown from 1000 and exit
  // at 3000.
  EXPECT_EQ(Seen(), Concat(Concat({"0 pause 1000", kUpdateQuestion, "1000 show: Lade neue Version",
                                   "1000 pump: Lade neue Version",
                                   "1000 dialog Bestätigen [information] [OK*,Abbrechen] -> Abbrechen: "
                                   "Quorbix! muss geschlossen werden\\n\\rOK?"},
                                  ClosingCountdownFrom(1000)),
                           {"3000 exit 0"}));
  // The complete download stays on disk byte for byte.
  EXPECT_EQ(ReadFile("update.zip"), archive);
  // Nothing was installed: quorbix.exe was never written before the run and still does not exist.
  EXPECT_FALSE(Exists("quorbix.exe"));
}

TEST_F(SequenceTest, TheDownloadReconnectsWhenTheHostClosedTheIdleConnection) {
  const std::string archive = MakeZip({{"quorbix.exe", "version 1.5"}});
  ConnectionScript first;
  // The host closes the first connection after the version answer, so the archive request needs a
  // new one.
  first.Answer(Response("200 OK", {}, "1.5")).Close();
  ConnectionScript second;
  second.Answer(Response("200 OK", {}, archive));
  Serve({first, second});
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.4"), 0);
  // Exactly one reconnect, and the update still completes.
  EXPECT_EQ(server->ConnectionsAccepted(), 2);
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.5");
}

TEST_F(SequenceTest, ACloseAtTheDownloadPumpEndsTheSequenceWithoutAnyFileChange) {
  Serve({NewestThenArchive(Response("200 OK", {}, MakeZip({{"a.txt", "a"}})))});
  session.dialogAnswers = {mrOk, mrOk};
  // A user close at pump 1, the download pump.
  session.actionsAtPump[1] = {headless::UserAction::Close};
  EXPECT_EQ(Run("1.4"), 0);
  // The close ends the run at once: no countdown, exit at 1000.
  EXPECT_EQ(Seen(), (Lines{"0 pause 1000", kUpdateQuestion, "1000 show: Lade neue Version",
                           "1000 pump: Lade neue Version", "1000 user-close", "1000 close", "1000 exit 0"}));
  // Neither an archive file remains nor was the archive requested.
  EXPECT_FALSE(Exists("update.zip"));
  EXPECT_EQ(RequestLines(), Lines{"GET /qx/newest HTTP/1.1"});
}

TEST_F(SequenceTest, ACloseDuringTheInstallationLetsItRunToItsEndCountdownIncluded) {
  WriteFile("quorbix.exe", "version 1.4");
  Serve({NewestThenArchive(Response("200 OK", {}, MakeZip({{"quorbix.exe", "version 1.5"}})))});
  session.dialogAnswers = {mrOk, mrOk};
  // The user closes at pump 2, once the host application is being stopped.
  session.actionsAtPump[2] = {headless::UserAction::Close};  // the pump after "Schließe Quorbix!"
  EXPECT_EQ(Run("1.4"), 0);
  const Lines seen = Seen();
  const Lines countdown = ClosingCountdownFrom(5000);
  // Ensures there are enough lines for the slice below.
  ASSERT_GE(seen.size(), countdown.size() + 1);
  // The lines right before the final exit line are the full countdown from 5000, as in a run
  // without the close.
  EXPECT_EQ(Lines(seen.end() - static_cast<long>(countdown.size()) - 1, seen.end() - 1), countdown);
  EXPECT_EQ(seen.back(), "7000 exit 0");
  // The installation finished despite the close.
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.5");
  EXPECT_FALSE(Exists("update.zip"));
}

namespace {
// Whether this process holds a file of this name open.
bool HeldOpen(const std::string& name) {
  namespace fs = std::filesystem;
  // If /proc/self/fd cannot be listed, the error lands in ec and the loop does not run, so the
  // answer is false.
  std::error_code ec;
  // Each entry is a link to an open file; only the target's file name is compared, so an open file
  // of this name in any directory counts.
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;  // the iterator's own descriptor may be closed by now
    // A failed read_symlink yields an empty path, whose file name never matches.
    if (fs::read_symlink(fd.path(), gone).filename() == name) return true;
  }
  return false;
}
}  // namespace

TEST_F(SequenceTest, ADamagedDownloadedArchiveIsReleasedBeforeTheCountdown) {
  std::string archive = MakeZip({{"quorbix.exe", "version 1.5"}});
  // Finds the first central directory file header by its signature.
  const size_t header = archive.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(header, std::string::npos);
  // Its fourth signature byte 0x02 becomes 0x07, so this header's signature no longer matches.
  archive[header + 3] = '\x07';  // the central directory's first header is damaged
  Serve({NewestThenArchive(Response("200 OK", {}, archive))});
  session.dialogAnswers = {mrOk, mrOk};
  bool heldDuringCountdown = false;
  // Pumps from 2 on fall after the download, into the failure message and the countdown.
  session.atPump = [&](int pump) {
    // Once true it stays true, so a hold at any single pump is remembered.
    if (pump >= 2) heldDuringCountdown = heldDuringCountdown || HeldOpen("update.zip");
  };
  EXPECT_EQ(Run("1.4"), 0);
  EXPECT_EQ(Seen(), FailedDownload());
  EXPECT_FALSE(heldDuringCountdown);
}

TEST_F(SequenceTest, AnArchiveWhoseFilesDoNotFitOnTheDiskFailsTheDownload) {
  // A 100 MiB tmpfs mounted over the installation directory; the test is skipped where it cannot
  // be mounted.
  SmallFileSystem disk(installDir, "100m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  // Relative paths then resolve inside the small disk.
  ASSERT_EQ(chdir(installDir.c_str()), 0);  // into the tmpfs
  namespace fs = std::filesystem;
  // 1 << 20 is 1048576 bytes.
  constexpr uint64_t kMiB = 1 << 20;
  const struct {
    const char* name;
    uint64_t entrySize;
    bool fits;
  } cases[] = {
      // Each entry fits on its own; every temporary file stands on the disk
      // at once, and 64 MiB stay free.
      {"two entries that fit together but not above the floor", 20 * kMiB, false},
      {"two entries that fit together above the floor", 15 * kMiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the directory so one case's files do not use space in the next.
    for (const auto& item : fs::directory_iterator(installDir)) fs::remove(item.path());
    // Entries of zeros compress well, so the archive itself takes little of the disk.
    const std::string archive = MakeZipOfZeros({{"quorbix.exe", c.entrySize}, {"data.bin", c.entrySize}});
    ASSERT_FALSE(archive.empty());
    headless::Session fresh;
    fresh.dialogAnswers = {mrOk, mrOk};
    WriteFile("quorbix.exe", "version 1.4");
    Serve({NewestThenArchive(Response("200 OK", {}, archive))});
    EXPECT_EQ(Run("1.4"), 0);
    if (c.fits) {
      // The new quorbix.exe has the full entry size.
      EXPECT_EQ(ReadFile("quorbix.exe").size(), c.entrySize);
      EXPECT_FALSE(Exists("update.zip"));
      continue;
    }
    EXPECT_EQ(Seen(), FailedDownload());
    EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.4");
    // The archive is emptied, not removed.
    EXPECT_EQ(ReadFile("update.zip"), "");
    // Neither entry reached its target.
    EXPECT_FALSE(Exists("data.bin"));
  }
}

namespace {

// The updater's working files in the installation directory: temporary
// files, backups, the journal (the lock file of the native build stays), and
// its working folder ("~qx-work/") with every file and folder inside.
Lines WorkingFiles(const std::string& dir) {
  Lines names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    // rfind at position 0 is a prefix test: names not starting with "~qx" are skipped, and so is
    // the lock file.
    if (name.rfind("~qx", 0) != 0 || name == "~qx-update.lock") continue;
    if (!item.is_directory()) {
      names.push_back(name);
      continue;
    }
    // A folder is listed with a trailing slash, then all its contents recursively, relative to
    // dir, such as "~qx-work/a/".
    names.push_back(name + "/");
    for (const auto& inner : std::filesystem::recursive_directory_iterator(item.path())) {
      names.push_back(std::filesystem::relative(inner.path(), dir).string() + (inner.is_directory() ? "/" : ""));
    }
  }
  return names;
}

// Of these, the files alone.
size_t WorkingFileCount(const std::string& dir) {
  // Folders are the names ending in "/", so the count is of files only.
  const Lines names = WorkingFiles(dir);
  const auto isFile = [](const std::string& n) { return n.back() != '/'; };
  return static_cast<size_t>(std::count_if(names.begin(), names.end(), isFile));
}

// Holds the installation's lock as a second updater would.
class OtherUpdater {
 public:
  // Creates the lock file if needed; O_CLOEXEC keeps child processes from inheriting the
  // descriptor.
  explicit OtherUpdater(const std::string& dir)
      : fd_(::open((dir + "/~qx-update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {}
  // Tries a non-blocking exclusive flock and returns true only if it was taken; the lock then
  // lasts as long as fd_ stays open.
  bool Holds() const { return fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }

 private:
  posix::Descriptor fd_;
};

// True only when the command exits with status 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

TEST_F(SequenceTest, ASecondUpdaterInTheFolderFailsItsDownloadAndTouchesNothing) {
  WriteFile("quorbix.exe", "version 1.4");
  WriteFile("update.zip", "the first updater's download");
  OtherUpdater first(installDir);
  // The lock has to be held before the run starts.
  ASSERT_TRUE(first.Holds());
  Serve({NewestThenArchive(Response("200 OK", {}, MakeZip({{"quorbix.exe", "version 1.5"}})))});
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.4"), 0);
  EXPECT_EQ(Seen(), FailedDownload());
  // The archive is never requested.
  EXPECT_EQ(RequestLines(), Lines{"GET /qx/newest HTTP/1.1"});
  // The other updater's update.zip keeps its content.
  EXPECT_EQ(ReadFile("update.zip"), "the first updater's download");
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.4");
  // No working file or folder is created.
  EXPECT_EQ(WorkingFiles(installDir), Lines{});
}

TEST_F(SequenceTest, ADamagedEntryOrAFolderInATargetsPlaceFailsTheDownloadAndChangesNothing) {
  // 5000 bytes give the second entry compressed data long enough to damage in the middle.
  const std::string good = MakeZip({{"data.dll", "data 1.5"}, {"quorbix.exe", std::string(5000, 'q')}});
  std::string damaged = good;
  {
    // A byte in the middle of quorbix.exe's compressed data (the second entry).
    const size_t header = damaged.find(std::string("PK\x03\x04", 4), 1);
    ASSERT_NE(header, std::string::npos);
    // Reads a little-endian 16-bit field.
    const auto le16 = [&](size_t at) { return size_t(uint8_t(damaged[at])) | size_t(uint8_t(damaged[at + 1])) << 8; };
    // The data follows the 30-byte fixed local header, the file name (its length at offset 26) and
    // the extra field (its length at offset 28); with an 11-byte name and no extra field it starts
    // at header + 41.
    const size_t data = header + 30 + le16(header + 26) + le16(header + 28);
    // The byte at half the compressed size, whose low 16 bits sit at offset 18, is flipped with
    // 0x55.
    damaged[data + le16(header + 18) / 2] ^= 0x55;
  }
  const struct {
    const char* name;
    std::string archive;
    bool folderAtTarget;
  } cases[] = {
      {"damaged data", damaged, false},
      {"a folder named like a target", good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes data.dll, file or folder, left by an earlier case.
    std::filesystem::remove_all(installDir + "/data.dll");
    headless::Session fresh;
    fresh.dialogAnswers = {mrOk, mrOk};
    WriteFile("quorbix.exe", "version 1.4");
    if (c.folderAtTarget) {
      ASSERT_EQ(mkdir((installDir + "/data.dll").c_str(), 0755), 0);
    }
    Serve({NewestThenArchive(Response("200 OK", {}, c.archive))});
    EXPECT_EQ(Run("1.4"), 0);
    // Found before Quorbix! is stopped: neither sweep nor start.
    EXPECT_EQ(Seen(), FailedDownload());
    EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.4");
    // A folder in the target's place survives, and in the damaged case data.dll is never
    // installed.
    EXPECT_EQ(std::filesystem::is_directory(installDir + "/data.dll"), c.folderAtTarget);
    EXPECT_EQ(ReadFile("update.zip"), "");
    EXPECT_EQ(WorkingFiles(installDir), Lines{});
  }
}

TEST_F(SequenceTest, DecliningToCloseQuorbixLeavesNoStagedFile) {
  WriteFile("quorbix.exe", "version 1.4");
  Serve({NewestThenArchive(Response("200 OK", {}, MakeZip({{"quorbix.exe", "version 1.5"}, {"a.dll", "a"}})))});
  session.dialogAnswers = {mrOk, mrCancel};
  bool stagedWhileAsked = false;
  // Dialog 2 is the closing question; at that moment both entries must already be staged as
  // working files.
  session.atDialog = [&](int dialog) {
    if (dialog == 2) stagedWhileAsked = WorkingFileCount(installDir) == 2;
  };
  EXPECT_EQ(Run("1.4"), 0);
  EXPECT_TRUE(stagedWhileAsked) << "both entries are staged before the question";
  // After the Cancel every staged file is gone.
  EXPECT_EQ(WorkingFiles(installDir), Lines{});
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.4");
  EXPECT_FALSE(Exists("a.dll"));
}

// A target that cannot be moved aside (natively: an immutable file) while the
// commit runs: held longer than the commit waits, the update fails with every
// file the old one and Quorbix! started again; held shorter, it succeeds.
TEST_F(SequenceTest, ATargetHeldDuringTheCommitIsWaitedForOrEveryFileStaysTheOldOne) {
  // Probes whether chattr +i works here, which needs privileges and filesystem support; the probe
  // file is reset and removed again.
  WriteFile("probe", "");
  if (!Shell("chattr +i '" + installDir + "/probe' 2>/dev/null")) GTEST_SKIP() << "no chattr here";
  Shell("chattr -i '" + installDir + "/probe'");
  std::filesystem::remove(installDir + "/probe");
  const struct {
    const char* name;
    int heldMs;
    bool updated;
  } cases[] = {
      {"held longer than the commit waits", 12000, false},
      {"held for a second", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless::Session fresh;
    fresh.dialogAnswers = {mrOk, mrOk};
    WriteFile("a.dll", "a 1.4");
    WriteFile("quorbix.exe", "version 1.4");
    WriteFile("z.dll", "z 1.4");
    Serve({NewestThenArchive(
        Response("200 OK", {}, MakeZip({{"a.dll", "a 1.5"}, {"quorbix.exe", "version 1.5"}, {"z.dll", "z 1.5"}})))});
    const std::string held = installDir + "/z.dll";
    // Lifts the immutable flag later; joined after the run.
    std::thread release;
    // The pump after the sweeps, right before the commit.
    fresh.atPump = [&](int pump) {
      // Only at pump 2 is z.dll made immutable, so it cannot be replaced or moved aside until the
      // flag is lifted.
      if (pump != 2) return;
      Shell("chattr +i '" + held + "'");
      // held is captured by reference, which holds because the thread is joined before held goes
      // out of scope.
      release = std::thread([&held, ms = c.heldMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        Shell("chattr -i '" + held + "'");
      });
    };
    EXPECT_EQ(Run("1.4"), 0);
    // Joinable only if pump 2 was reached and started the thread.
    if (release.joinable()) release.join();
    // Quorbix! runs again either way, once: after the commit, or after the
    // undo, right before the failure message.
    const Lines seen = Seen();
    // On success the restart follows the 3000 start screen; on failure it comes at 2000, straight
    // after the unpack screen, followed by the error message.
    const Lines start = c.updated ? Lines{"3000 show: Starte Quorbix!", "3000 start-host dontupdate: quorbix.exe"}
                                  : Lines{"2000 show: Entpacke neue Version", "2000 start-host dontupdate: quorbix.exe",
                                          "2000 message update [OK]: unbekannter Fehler :("};
    EXPECT_NE(std::search(seen.begin(), seen.end(), start.begin(), start.end()), seen.end()) << ::testing::PrintToString(seen);
    // The host application is started exactly once in either case.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& line) {
                return line.find("start-host") != std::string::npos;
              }), 1);
    // All three files carry the same version, never a mix of old and new.
    const char* version = c.updated ? "1.5" : "1.4";
    EXPECT_EQ(ReadFile("a.dll"), std::string("a ") + version);
    EXPECT_EQ(ReadFile("quorbix.exe"), std::string("version ") + version);
    EXPECT_EQ(ReadFile("z.dll"), std::string("z ") + version);
    EXPECT_EQ(WorkingFiles(installDir), Lines{});
    // The archive is kept after a failed commit and removed after a successful one.
    EXPECT_EQ(Exists("update.zip"), !c.updated);
  }
}

TEST_F(SequenceTest, ADownloadCutAtTheDiskFloorLeavesAnEmptyArchive) {
  SmallFileSystem disk(installDir, "100m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  ASSERT_EQ(chdir(installDir.c_str()), 0);  // into the tmpfs
  WriteFile("quorbix.exe", "version 1.4");
  // 50 MiB without an announced length: 36 MiB fit above the 64 MiB floor.
  const std::string body(50u << 20, 'x');
  Serve({NewestThenArchive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Hex(body.size()) + "\r\n" + body +
                           "\r\n0\r\n\r\n")});
  session.dialogAnswers = {mrOk, mrOk};
  EXPECT_EQ(Run("1.4"), 0);
  EXPECT_EQ(Seen(), FailedDownload());
  // The partial download is emptied, and the installed program stays the old one.
  EXPECT_EQ(ReadFile("update.zip"), "");
  EXPECT_EQ(ReadFile("quorbix.exe"), "version 1.4");
}
