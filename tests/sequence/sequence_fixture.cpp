/*
 * Implements the fixture. SetUp moves into a new scratch directory that becomes the installation
 * directory, and the file helpers resolve names against it. Serve starts a scripted HTTP server on
 * the build's fixed port, Run drives the program through the newest headless session, and Seen and
 * RequestLines turn the timeline and the received requests into line lists for comparison.
 * TearDown undoes SetUp in reverse order. MakeZip and MakeZipOfZeros stage files in a second
 * scratch directory and zip them there.
 */
#include "sequence_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

void SequenceTest::SetUp() {
  // The scripted server listens locally, so the tests only make sense when the build's update host
  // is loopback.
  if (std::string(QX_TEST_HOST) != "127.0.0.1") {
    GTEST_SKIP() << "the build's update location is not on loopback; build with UPDATE_LOCATION=http://127.0.0.1:PORT/qx/";
  }
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // previousDir is set only after getcwd succeeds. TearDown uses its emptiness to tell apart a
  // SetUp that skipped before it.
  previousDir = cwd;
  scratch.emplace("qx-sequence-");
  installDir = scratch->Path().string();
  // The program then runs with the scratch directory as its current directory.
  ASSERT_EQ(chdir(installDir.c_str()), 0);
}

void SequenceTest::TearDown() {
  if (previousDir.empty()) return;
  // The order is the reverse of SetUp: server first, then back to the old directory, and only then
  // is the scratch directory released.
  server.reset();
  EXPECT_EQ(chdir(previousDir.c_str()), 0);
  scratch.reset();
}

// A missing file reads as an empty string rather than failing.
std::string SequenceTest::ReadFile(const std::string& name) const {
  std::ifstream in(fs::path(installDir) / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool SequenceTest::Exists(const std::string& name) const { return fs::exists(fs::path(installDir) / name); }

void SequenceTest::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(fs::path(installDir) / name, std::ios::binary) << bytes;
}

namespace {

// Zips the files staged in `dir` with Info-ZIP zip.
std::string ZipStaged(const fs::path& dir, const std::string& names) {
  // Each name arrives with a leading space and in single quotes. -X leaves out extra file
  // attributes, and archive.zip itself is never among the names.
  const std::string command = "cd '" + dir.string() + "' && zip -q -X archive.zip" + names;
  std::string archive;
  // Any nonzero exit status gives an empty archive string.
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "archive.zip", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    archive = bytes.str();
  }
  return archive;
}

// Stages each file with `put`, then zips them.
template <class File, class Put>
std::string MakeZipOf(const std::vector<File>& files, Put put) {
  // The staging directory lives until return, which is after ZipStaged has read archive.zip from
  // it.
  const testsupport::ScratchDirectory staging("qx-zip-");
  const fs::path& dir = staging.Path();
  std::string names;
  for (const auto& file : files) {
    // Parent directories are created first, so names such as "a/b.txt" become nested entries.
    fs::create_directories((dir / file.first).parent_path());
    put(dir / file.first, file.second);
    names += " '" + file.first + "'";
  }
  return ZipStaged(dir, names);
}

}  // namespace

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  return MakeZipOf(files, [](const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  });
}

std::string MakeZipOfZeros(const std::vector<std::pair<std::string, uint64_t>>& files) {
  return MakeZipOf(files, [](const fs::path& path, uint64_t size) {
    // An empty file is created, then the next line extends it.
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);  // sparse: no disk, read back as zeros
  });
}

void SequenceTest::Serve(std::vector<testhttp::ConnectionScript> scripts) {
  server.reset();  // the port is taken until the last server is gone
  server = std::make_unique<testhttp::ScriptedServer>(std::move(scripts), static_cast<uint16_t>(QX_TEST_PORT));
}

void SequenceTest::ServeNewest(const std::string& body) {
  testhttp::ConnectionScript c;
  c.Answer(testhttp::Response("200 OK", {"Content-Type: text/plain"}, body));
  Serve({c});
}

int SequenceTest::Run(const std::string& arguments) {
  auto& s = headless::Session::Current();
  s.commandLine = L"\"C:\\Quorbix\\update.exe\"" + (arguments.empty() ? String() : L" " + Utf8ToString(arguments));
  return s.RunProgram();
}

Lines SequenceTest::Seen() const {
  // Only these event kinds are kept; other timeline entries are dropped.
  return headless::Session::Current().TimelineOf({"show", "pump", "pause", "dialog", "message", "error-report", "close", "left-open",
                             "user-close", "sweep", "start-host", "exit"});
}

Lines SequenceTest::RequestLines() const {
  Lines lines;
  if (!server) return lines;
  // Each request is cut at its first CRLF, giving for example "GET /qx/newest HTTP/1.1". With no
  // server the list is empty.
  for (const auto& r : server->Requests()) lines.push_back(r.bytes.substr(0, r.bytes.find("\r\n")));
  return lines;
}

Lines ClosingCountdownFrom(long ms) {
  // For example, ms = 1000 gives steps at 1000, 2000 and 3000. There is no exit line, so callers
  // append one.
  const std::string t0 = std::to_string(ms), t1 = std::to_string(ms + 1000), t2 = std::to_string(ms + 2000);
  return {t0 + " show: Schließe Anwendung (2)", t0 + " pump: Schließe Anwendung (2)", t0 + " pause 1000",
          t1 + " show: Schließe Anwendung (1)", t1 + " pump: Schließe Anwendung (1)", t1 + " pause 1000",
          t2 + " show: Schließe Anwendung (0)", t2 + " close"};
}
