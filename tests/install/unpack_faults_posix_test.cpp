// Faults during the unpacking lose nothing: a file system that fills up, an
// updater killed while it decodes or while it moves the files into place, and
// a crash of the system (every file is flushed before it is moved, seen under
// strace). Archives are made by Info-ZIP zip; every installed file is checked
// byte for byte afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/commit.h"
#include "full_disk_case.h"
#include "install/update_archive.h"
#include "scratch_directory.h"
#include "small_file_system.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string Noise(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Runs a shell command; true when it exits with 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Stages the files in `staging` and zips them with Info-ZIP zip and these
// options into `archive`.
void MakeArchive(const fs::path& staging, const Files& files, const std::string& options, const fs::path& archive) {
  fs::create_directories(staging);
  std::string names;
  for (const auto& [name, content] : files) {
    WriteBytes(staging / name, content);
    names += " '" + name + "'";
  }
  ASSERT_TRUE(Shell("cd '" + staging.string() + "' && zip -q -X " + options + " '" + archive.string() + "'" + names));
  fs::remove_all(staging);
}

// The working files the unpacking leaves in `dir`: each file in the working
// folder's buckets by its relative path, the folders themselves, and the
// names beginning "~qx" in `dir`.
std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("~qx", 0) != 0) continue;
    if (item.is_directory()) {
      for (const auto& inner : fs::recursive_directory_iterator(item.path())) {
        names.push_back(fs::relative(inner.path(), dir).string());
      }
    }
    names.push_back(name);
  }
  return names;
}

// Unpacks update.zip of the current directory, as the installation stage does.
void Unpack() {
  TAbUnZipper unzipper;
  UnpackUpdateArchive(unzipper);
}

using UnpackFaults = ScratchDirectory;

// Full file system ---------------------------------------------------------

TEST_F(UnpackFaults, AFullFileSystemRefusesTheWholeUpdate) {
  const fs::path install = Dir() / "install";
  fs::create_directory(install);
  SmallFileSystem small(install.string(), "1m");
  if (!small.Mounted()) GTEST_SKIP() << small.WhyNot();

  ASSERT_NO_FATAL_FAILURE(PrepareFullDiskCase(install));
  fs::current_path(install);

  EXPECT_THROW(Unpack(), archive::StagingError);

  ExpectEveryFileStillTheInstalledOne(install);
  fs::current_path(Dir());
}

// Killed while unpacking ---------------------------------------------------

// Where the updater is killed while it decodes: after a delay, or when the
// temporary file of the n-th entry (from 1) appears or has reached half its
// entry's size.
struct KillPoint {
  const char* name;
  int delayMs;
  int entry;
  bool halfWritten;
};

class Child {
 public:
  // Unpacks the update archive of the current directory in a child process.
  Child() : pid_(::fork()) {
    if (pid_ == 0) {
      Unpack();
      ::_exit(0);
    }
  }
  ~Child() {
    if (pid_ > 0 && Running()) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  pid_t Pid() const { return pid_; }
  bool Running() {
    if (reaped_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }
  // The wait status.
  int Wait() {
    if (!reaped_) ::waitpid(pid_, &status_, 0);
    reaped_ = true;
    return status_;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

// Waits until the point is reached; false when the child ended before.
bool ReachPoint(Child& child, const fs::path& dir, const KillPoint& point, size_t entrySize) {
  if (point.delayMs > 0) {
    ::usleep(static_cast<useconds_t>(point.delayMs) * 1000);
    return child.Running();
  }
  std::vector<std::string> seen;
  while (child.Running()) {
    for (const std::string& name : TemporaryFiles(dir)) {
      if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
    }
    if (static_cast<int>(seen.size()) >= point.entry) {
      if (!point.halfWritten) return true;
      std::error_code ec;
      const auto size = fs::file_size(dir / seen[static_cast<size_t>(point.entry) - 1], ec);
      if (ec) return false;  // renamed into place already: the point has passed
      if (size >= entrySize / 2) return true;
    }
    ::usleep(100);
  }
  return false;
}

// Files that look like ours but are not: a later run leaves them alone.
const char* const kNotOurs[] = {"~qx12345.tmp", "~QXAAAAAAAAAAAAAAAA.tmp", "~qx0123456789abcdef.tmp.bak",
                                "x~qx0123456789abcdef.tmp"};

// A later run removes what a killed one left and installs every file.
void ExpectALaterRunCompletes(const fs::path& dir, const Files& newFiles) {
  for (const char* name : kNotOurs) WriteBytes(dir / name, "not ours");
  Unpack();
  for (const auto& [name, content] : newFiles) EXPECT_TRUE(ReadBytes(dir / name) == content) << name;
  for (const char* name : kNotOurs) {
    EXPECT_EQ(ReadBytes(dir / name), "not ours") << name;
    fs::remove(dir / name);
  }
  EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{}) << "leftover temporary files are removed";
}

TEST_F(UnpackFaults, KilledWhileDecodingEveryFileIsTheOldOne) {
  constexpr size_t kEntrySize = 8u << 20;
  const std::vector<std::string> names = {"one.bin", "two.bin", "three.bin", "four.bin"};
  Files newFiles;
  for (size_t i = 0; i < names.size(); ++i) newFiles.emplace_back(names[i], Noise(static_cast<unsigned>(i + 1), kEntrySize));
  MakeArchive(Dir() / "staging", newFiles, "", Dir() / "update.zip");
  const auto oldContent = [](size_t i) { return "installed " + std::to_string(i) + std::string(kEntrySize / 3, 'o'); };

  const KillPoint points[] = {
      {"after a millisecond", 1, 0, false},
      {"first temporary file appears", 0, 1, false},
      {"first entry half written", 0, 1, true},
      {"second temporary file appears", 0, 2, false},
      {"third entry half written", 0, 3, true},
      {"last entry half written", 0, 4, true},
  };
  int killedMidway = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    for (const std::string& name : TemporaryFiles(Dir())) fs::remove_all(Dir() / name);
    for (size_t i = 0; i < names.size(); ++i) WriteBytes(Dir() / names[i], oldContent(i));

    Child child;
    ASSERT_GT(child.Pid(), 0);
    const bool killed = ReachPoint(child, Dir(), point, kEntrySize);
    if (killed) {
      ::kill(child.Pid(), SIGKILL);
      ++killedMidway;
    }
    child.Wait();

    // No target is replaced before every entry is decoded.
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string content = ReadBytes(Dir() / names[i]);
      const std::string& expected = killed ? oldContent(i) : newFiles[i].second;
      EXPECT_TRUE(content == expected) << names[i] << " holds " << content.size() << " bytes";
    }
    if (!killed) {
      EXPECT_EQ(TemporaryFiles(Dir()), std::vector<std::string>{});
    }
  }
  // A loaded machine may let the child finish before a point; most must hit.
  EXPECT_GE(killedMidway, 4);
  ExpectALaterRunCompletes(Dir(), newFiles);
}

// Waits until the child makes its first move of the kind `wanted` picks
// (from the name moved to), as `watch` (inotify on the directory) reports
// it; false when the child ended before.
template <class Wanted>
bool FirstMove(Child& child, int watch, Wanted wanted, uint32_t mask = IN_MOVED_TO) {
  alignas(inotify_event) char events[64 * 1024];
  while (child.Running()) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 10) <= 0) continue;
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & mask) != 0 && event->len > 0 && wanted(std::string(event->name))) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

bool IsBackup(const std::string& name) {
  return name.rfind("~qx", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
}
bool IsJournal(const std::string& name) { return name == "~qx-commit.journal"; }
bool IsTarget(const std::string& name) { return name.rfind("~qx", 0) != 0; }

TEST_F(UnpackFaults, KilledDuringTheCommitTheNextRunFinishesItForwardOrBack) {
  // Many small entries: the moves take long enough to be cut.
  constexpr int kEntries = 400;
  Files newFiles;
  for (int i = 0; i < kEntries; ++i) {
    newFiles.emplace_back("f" + std::to_string(1000 + i) + ".txt", "new " + std::to_string(i) + Noise(static_cast<unsigned>(i), 64));
  }
  MakeArchive(Dir() / "staging", newFiles, "-0", Dir() / "update.zip");
  // The old files get their backup names (hard links in the buckets) right
  // after the journal is written and closed.
  const struct {
    const char* name;
    bool (*wanted)(const std::string&);
    uint32_t event;
    bool stagedFileLost;  // one staged file gone after the kill: no way forward
  } points[] = {
      {"while the old files get their backups", IsJournal, IN_CLOSE_WRITE, false},
      {"while the new files take their places", IsTarget, IN_MOVED_TO, false},
      {"while the old files get their backups, a staged file lost", IsJournal, IN_CLOSE_WRITE, true},
      {"while the new files take their places, a staged file lost", IsTarget, IN_MOVED_TO, true},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    for (const std::string& name : TemporaryFiles(Dir())) fs::remove_all(Dir() / name);
    for (const auto& [name, content] : newFiles) fs::remove(Dir() / name);
    // Half of the files are installed, the others new in this version.
    for (int i = 0; i < kEntries; i += 2) WriteBytes(Dir() / newFiles[static_cast<size_t>(i)].first, "old " + std::to_string(i));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, Dir().c_str(), point.event), 0);
    {
      Child child;
      ASSERT_GT(child.Pid(), 0);
      const bool cut = FirstMove(child, watch, point.wanted, point.event);
      if (cut) ::kill(child.Pid(), SIGKILL);
      child.Wait();
      EXPECT_TRUE(cut) << "the child ended before the point";
    }
    ::close(watch);
    EXPECT_TRUE(fs::exists(Dir() / "~qx-commit.journal"));

    if (point.stagedFileLost) {
      // The last entry's staged file: placed last, so still waiting.
      std::vector<std::string> staged;
      for (const std::string& name : TemporaryFiles(Dir())) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) staged.push_back(name);
      }
      ASSERT_FALSE(staged.empty());
      for (const std::string& name : staged) {
        if (ReadBytes(Dir() / name) == newFiles.back().second) fs::remove(Dir() / name);
      }
    }

    // What the next run does first: every staged file at hand, so every
    // file the new one; one lost, so every file the old one again. Nothing
    // of the cut commit left.
    EXPECT_EQ(archive::FinishInterruptedCommit(Utf8ToString(Dir().string()), String()),
              point.stagedFileLost ? archive::Recovery::kRolledBack : archive::Recovery::kFinished);
    for (int i = 0; i < kEntries; ++i) {
      const auto& [name, content] = newFiles[static_cast<size_t>(i)];
      if (!point.stagedFileLost) {
        EXPECT_TRUE(ReadBytes(Dir() / name) == content) << name;
      } else if (i % 2 == 0) {
        EXPECT_EQ(ReadBytes(Dir() / name), "old " + std::to_string(i)) << name;
      } else {
        EXPECT_FALSE(fs::exists(Dir() / name)) << name << " was not installed before";
      }
    }
    archive::RemoveLeftoverTemporaryFiles(Utf8ToString(Dir().string()));
    EXPECT_EQ(TemporaryFiles(Dir()), std::vector<std::string>{});
  }
  ExpectALaterRunCompletes(Dir(), newFiles);
}

// Natively under strace: the journal is on the disk before the first move,
// every old file goes to its backup before any new file moves in, each new
// file is flushed before it is moved, and the directory is flushed after the
// last move.
TEST_F(UnpackFaults, TheJournalAndEveryFileAreFlushedBeforeTheMoves) {
  if (!Shell("strace -V >/dev/null 2>&1")) GTEST_SKIP() << "no strace";
  const Files files = {{"a.dll", "a 1.5"}, {"b.dll", Noise(7, 300000)}, {"c.txt", "c 1.5"}};
  MakeArchive(Dir() / "staging", files, "", Dir() / "update.zip");
  WriteBytes(Dir() / "a.dll", "a 1.4");
  WriteBytes(Dir() / "c.txt", "c 1.4");
  const fs::path log = Dir().parent_path() / (Dir().filename().string() + ".strace");
  // LeakSanitizer cannot stop the world of a traced process.
  ASSERT_TRUE(Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e signal=none -y -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat -o '" +
                    log.string() + "' '" QX_UNPACK_HERE "'"));
  const std::string trace = ReadBytes(log);
  fs::remove(log);

  const std::string journal = (Dir() / "~qx-commit.journal").string();
  std::set<std::string> flushed;
  std::vector<std::string> backedUp;  // targets moved to their backups
  std::vector<std::string> movedIn;   // targets the new files took
  bool directoryFlushedAfterLastMove = false;
  bool journalRemoved = false;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 4 || line.compare(line.size() - 4, 4, " = 0") != 0) continue;  // failed calls
    if (line.find("sync(") != std::string::npos) {
      // fsync(3</dir/file>) = 0
      const size_t from = line.find('<');
      const size_t to = line.rfind(">)");
      if (from == std::string::npos || to == std::string::npos || to < from) continue;
      const std::string path = line.substr(from + 1, to - from - 1);
      flushed.insert(path);
      directoryFlushedAfterLastMove = !movedIn.empty() && fs::path(path) == Dir();
    } else if (line.find("unlink") != std::string::npos) {
      if (line.find(journal) != std::string::npos) {
        journalRemoved = true;
        EXPECT_TRUE(directoryFlushedAfterLastMove) << "the journal goes before the moves are on the disk: " << trace;
      }
    } else if (line.find("rename") != std::string::npos || line.find("link(") != std::string::npos ||
               line.find("linkat(") != std::string::npos) {
      std::vector<std::string> quoted;
      for (size_t at = line.find('"'); at != std::string::npos && quoted.size() < 2; at = line.find('"', at)) {
        const size_t end = line.find('"', at + 1);
        quoted.push_back(line.substr(at + 1, end - at - 1));
        at = end + 1;
      }
      ASSERT_EQ(quoted.size(), 2u) << line;
      const fs::path from = quoted[0];
      const fs::path to = quoted[1];
      // Between the folder and its working folder's buckets only.
      const fs::path working = Dir() / "~qx-work";
      const bool aside = IsBackup(to.filename().string());
      EXPECT_EQ((aside ? from : to).parent_path(), Dir()) << line;
      EXPECT_EQ((aside ? to : from).parent_path().parent_path(), working) << line;
      EXPECT_EQ(flushed.count(journal), 1u) << "moved before the journal was flushed: " << line;
      if (aside) {
        EXPECT_NE(line.find("link"), std::string::npos) << "the old file left its name: " << line;
        EXPECT_TRUE(movedIn.empty()) << "an old file moved aside after a new one moved in: " << line;
        backedUp.push_back(from.filename().string());
      } else {
        EXPECT_TRUE(from.filename().string().rfind("~qx", 0) == 0) << line;
        EXPECT_EQ(flushed.count(from.string()), 1u) << "moved before it was flushed: " << line;
        movedIn.push_back(to.filename().string());
      }
      directoryFlushedAfterLastMove = false;
    }
  }
  EXPECT_EQ(backedUp, (std::vector<std::string>{"a.dll", "c.txt"})) << trace;
  EXPECT_EQ(movedIn, (std::vector<std::string>{"a.dll", "b.dll", "c.txt"})) << trace;
  EXPECT_TRUE(journalRemoved) << trace;
  for (const auto& [name, content] : files) EXPECT_TRUE(ReadBytes(Dir() / name) == content) << name;
  EXPECT_EQ(TemporaryFiles(Dir()), std::vector<std::string>{});
}

}  // namespace
