// The two operations against nginx as the update host: the newest version
// text and a large update archive, byte for byte, over one connection; and
// ranges of the archive as nginx serves them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "framework/classes.h"
#include "nginx_runner.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace {

using testhttp::NginxRunner;

String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A sparse file of `size` bytes with random blocks spread over it, so that
// a misplaced or lost piece changes the hash.
void WriteArchive(const std::string& path, uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::mt19937_64 random(20240611);
  std::string block(64 * 1024, '\0');
  for (uint64_t at = 0; at + block.size() <= size; at += 3 * 1024 * 1024 + 4099) {
    for (auto& c : block) c = static_cast<char>(random());
    ASSERT_EQ(::fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
  }
  ASSERT_EQ(::fseeko(f, static_cast<off_t>(size - 3), SEEK_SET), 0);
  std::fwrite("end", 1, 3, f);
  std::fclose(f);
}

std::string Sha256(const std::string& path) {
  std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  char line[256] = {};
  const bool ok = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  return ok ? std::string(line).substr(0, 64) : "";
}

std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

class Nginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A short keep-alive time, so that a reconnect can be seen within a test.
    NginxRunner::Options options;
    options.keepaliveTimeoutSeconds = 1;
    nginx = new NginxRunner(options);
    WriteFile(nginx->Root() + "/qx/newest", "1.5");
    WriteArchive(nginx->Root() + "/qx/1.5/update.zip", kArchiveSize);
    WriteFile(nginx->Root() + "/qx/1.4/update.zip", "small archive");
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  TUpdateLocation Location() const { return UpdateLocationAt(Widen(nginx->Url("/qx/"))); }
  std::string Target() const { return nginx->Directory() + "/update.zip"; }

  static constexpr uint64_t kArchiveSize = 256ull << 20;
  static NginxRunner* nginx;
};

NginxRunner* Nginx::nginx = nullptr;

TEST_F(Nginx, BothResourcesArriveWholeOverOneConnection) {
  TIdHTTP http;
  const size_t logBefore = nginx->AccessLog().size();
  const String version = FetchNewestVersion(http, Location());
  EXPECT_EQ(version, L"1.5");
  {
    TFileStream target(Widen(Target()), fmCreate | fmShareDenyNone);
    DownloadUpdateArchive(http, version, target, Location());
  }
  EXPECT_EQ(std::filesystem::file_size(Target()), kArchiveSize);
  EXPECT_EQ(Sha256(Target()), Sha256(nginx->Root() + "/qx/1.5/update.zip"));

  const auto log = nginx->WaitForAccessLog(logBefore + 2, 5000);
  ASSERT_EQ(log.size(), logBefore + 2);
  const auto first = Fields(log[logBefore]);
  const auto second = Fields(log[logBefore + 1]);
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(first[2], "/qx/newest");
  EXPECT_EQ(second[2], "/qx/1.5/update.zip");
  EXPECT_EQ(first[0], second[0]) << "not the same connection";
  EXPECT_EQ(second[1], "2");
  EXPECT_EQ(second[4], std::to_string(kArchiveSize));
  std::filesystem::remove(Target());
}

TEST_F(Nginx, ReconnectsWhenTheHostClosedTheIdleConnection) {
  TIdHTTP http;
  const size_t logBefore = nginx->AccessLog().size();
  EXPECT_EQ(FetchNewestVersion(http, Location()), L"1.5");
  // Longer than nginx keeps an idle connection, as when the user reads the confirmation.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  TMemoryStream target;
  DownloadUpdateArchive(http, L"1.4", target, Location());
  EXPECT_EQ(target.Bytes(), "small archive");
  const auto log = nginx->WaitForAccessLog(logBefore + 2, 5000);
  ASSERT_EQ(log.size(), logBefore + 2);
  EXPECT_NE(Fields(log[logBefore])[0], Fields(log[logBefore + 1])[0]);
}

TEST_F(Nginx, MissingArchiveIsAProtocolFailureAndLeavesTheTargetEmpty) {
  TIdHTTP http;
  TMemoryStream target;
  try {
    DownloadUpdateArchive(http, L"9.9", target, Location());
    FAIL() << "no failure";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), L"HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ErrorCode, 404);
    EXPECT_NE(e.ErrorMessage.find(L"404 Not Found"), String::npos);
  }
  EXPECT_EQ(target.Bytes(), "");
  // The failure answer left the connection usable.
  EXPECT_TRUE(http.Connected());
  EXPECT_EQ(FetchNewestVersion(http, Location()), L"1.5");
}

TEST_F(Nginx, AVersionTextWithBlanksReachesTheHostUnchanged) {
  TIdHTTP http;
  TMemoryStream target;
  const size_t logBefore = nginx->AccessLog().size();
  try {
    DownloadUpdateArchive(http, L" 1.5", target, Location());
    FAIL() << "no failure";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode, 400);  // the request line is malformed
  }
  EXPECT_EQ(target.Bytes(), "");
  // nginx may still be writing the line of the test before; ours is the 400.
  bool logged = false;
  for (size_t n = logBefore + 1; n <= logBefore + 3 && !logged; ++n) {
    const auto log = nginx->WaitForAccessLog(n, 5000);
    if (log.size() >= n) logged = Fields(log[n - 1])[3] == "400";
  }
  EXPECT_TRUE(logged) << "no 400 in nginx's access log";
}

// The bytes of a file from offset on.
std::string ReadPart(const std::string& path, uint64_t offset, uint64_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Ranges of the large archive as nginx serves them: a piece from the middle
// and the tail, each at its offset in the target, one after the other on
// the kept connection, the second with If-Range of the first's validator.
TEST_F(Nginx, RangesOfTheArchiveLandAtTheirOffsets) {
  TIdHTTP http;
  const String url = Location().ArchivePrefix + L"1.5" + Location().ArchiveSuffix;
  const std::string source = nginx->Root() + "/qx/1.5/update.zip";
  const size_t logBefore = nginx->AccessLog().size();
  {
    TFileStream target(Widen(Target()), fmCreate | fmShareDenyNone);
    TIdHTTPRange tail;
    tail.First = 65536;
    tail.Suffix = true;
    const TIdHTTPRangeAnswer last = http.GetRange(url, tail, target);
    EXPECT_TRUE(last.Partial);
    EXPECT_EQ(last.First, kArchiveSize - 65536);
    EXPECT_EQ(last.Last, kArchiveSize - 1);
    EXPECT_EQ(last.CompleteLength, kArchiveSize);
    ASSERT_GE(last.Validator.size(), 2u);
    EXPECT_EQ(last.Validator.front(), L'"');  // nginx's strong ETag
    EXPECT_EQ(target.Position(), kArchiveSize);

    TIdHTTPRange middle;
    middle.First = (100ull << 20) + 7;
    middle.Last = middle.First + (5ull << 20) - 1;
    middle.IfRange = last.Validator;
    middle.CompleteLength = last.CompleteLength;
    const TIdHTTPRangeAnswer piece = http.GetRange(url, middle, target);
    EXPECT_TRUE(piece.Partial);
    EXPECT_EQ(piece.First, middle.First);
    EXPECT_EQ(piece.Last, *middle.Last);
    EXPECT_EQ(piece.Validator, last.Validator);
    EXPECT_EQ(target.Position(), *middle.Last + 1);
  }
  EXPECT_EQ(std::filesystem::file_size(Target()), kArchiveSize);
  EXPECT_TRUE(ReadPart(Target(), kArchiveSize - 65536, 65536) == ReadPart(source, kArchiveSize - 65536, 65536));
  const uint64_t at = (100ull << 20) + 7;
  EXPECT_TRUE(ReadPart(Target(), at, 5ull << 20) == ReadPart(source, at, 5ull << 20));
  // Nothing else was written: the rest of the target is still a hole of zeros.
  EXPECT_EQ(ReadPart(Target(), 0, 4096), std::string(4096, '\0'));

  const auto log = nginx->WaitForAccessLog(logBefore + 2, 5000);
  ASSERT_EQ(log.size(), logBefore + 2);
  EXPECT_EQ(Fields(log[logBefore])[3], "206");
  EXPECT_EQ(Fields(log[logBefore + 1])[3], "206");
  EXPECT_EQ(Fields(log[logBefore])[0], Fields(log[logBefore + 1])[0]) << "not the same connection";
  std::filesystem::remove(Target());
}

// If-Range with nginx's own ETag gives the range; with another one nginx
// sends the whole entity, which replaces what the target held.
TEST_F(Nginx, IfRangeGivesTheRangeOnlyForTheSameEntity) {
  TIdHTTP http;
  const String url = Location().ArchivePrefix + L"1.4" + Location().ArchiveSuffix;
  TMemoryStream target;
  TIdHTTPRange first;
  first.First = 0;
  first.Last = 4;
  const TIdHTTPRangeAnswer answer = http.GetRange(url, first, target);
  ASSERT_TRUE(answer.Partial);
  EXPECT_EQ(target.Bytes(), "small");

  TIdHTTPRange same;
  same.First = 6;
  same.IfRange = answer.Validator;
  const TIdHTTPRangeAnswer rest = http.GetRange(url, same, target);
  EXPECT_TRUE(rest.Partial);
  EXPECT_EQ(rest.Last, 12u);
  EXPECT_EQ(target.Bytes(), std::string("small\0archive", 13));

  TIdHTTPRange changed = same;
  changed.IfRange = L"\"5f3a0b1c-d\"";
  TMemoryStream whole;
  whole.WriteBuffer("left over from before", 21);
  const TIdHTTPRangeAnswer entity = http.GetRange(url, changed, whole);
  EXPECT_FALSE(entity.Partial);
  EXPECT_EQ(entity.CompleteLength, 13u);
  EXPECT_EQ(entity.Validator, answer.Validator);
  EXPECT_EQ(whole.Bytes(), "small archive");
}

TEST_F(Nginx, RangeBeyondTheEndIsNotSatisfiable) {
  TIdHTTP http;
  TMemoryStream target;
  TIdHTTPRange beyond;
  beyond.First = 13;
  try {
    http.GetRange(Location().ArchivePrefix + L"1.4" + Location().ArchiveSuffix, beyond, target);
    FAIL() << "no failure";
  } catch (const EIdHTTPRangeError& e) {
    EXPECT_EQ(static_cast<int>(e.Fault()), static_cast<int>(TIdHTTPRangeFault::kNotSatisfiable));
  }
  EXPECT_EQ(target.Bytes(), "");
  EXPECT_TRUE(http.Connected());
}

}  // namespace
