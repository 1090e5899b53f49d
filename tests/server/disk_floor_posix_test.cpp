// Downloads onto a small disk: an 80 MiB tmpfs, mounted in a mount namespace
// of this test program alone, holds the target file update.zip. The client
// leaves at least 64 MiB of it free, whatever the update host announces or
// sends. Needs root for the tmpfs; skipped elsewhere.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace {

namespace fs = std::filesystem;
using testhttp::ConnectionScript;
using testhttp::ScriptedServer;

constexpr uint64_t kMiB = 1u << 20;

// Why no tmpfs can be had here; empty once the program is in a mount
// namespace of its own, where mounts go away with it.
std::string PrivateMounts() {
  static const std::string why = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

class SmallDisk {
 public:
  explicit SmallDisk(const char* size) {
    char pattern[] = "/tmp/qx-download-disk.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    mounted_ = ::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  bool Mounted() const { return mounted_; }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

struct DiskCase {
  const char* name;
  std::string head;
  std::string body;  // sent `times` times after the head
  int times;
  bool fits;
};

std::string Chunk(size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'z') + "\r\n";
}

class DiskFloor : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFloor, LeavesAtLeast64MiBFree) {
  const DiskCase& c = GetParam();
  const std::string why = PrivateMounts();
  if (!why.empty()) GTEST_SKIP() << why;
  SmallDisk disk("80m");
  if (!disk.Mounted()) GTEST_SKIP() << "tmpfs cannot be mounted: " << std::strerror(errno);

  ScriptedServer server({ConnectionScript().Answer(c.head).Send(c.body, c.times).Close()});
  TIdHTTP http;
  const fs::path archive = disk.Dir() / "update.zip";
  std::optional<String> failure;
  {
    TFileStream target(Utf8ToString(archive.string()), fmCreate | fmShareDenyNone);
    try {
      DownloadUpdateArchive(http, L"1.5", target,
                            UpdateLocationAt(L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/qx/"));
    } catch (const EStreamError& e) {
      failure = e.Message();
    }
  }
  const uint64_t size = fs::file_size(archive);
  const auto free = DiskFreeBytes(Utf8ToString(disk.Dir().string()));
  ASSERT_TRUE(free.has_value());
  EXPECT_GE(*free, TIdHTTP::kMinDiskFree);
  if (c.fits) {
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(size, c.body.size() * static_cast<uint64_t>(c.times));
  } else {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, L"Nicht genügend Speicherplatz auf dem Datenträger.");
    // An announced length fails before a byte is written; an endless body
    // fills the disk up to the floor, not beyond.
    const bool announced = c.head.find("Content-Length") != std::string::npos;
    if (announced) EXPECT_EQ(size, 0u);
    else EXPECT_GT(size, 8 * kMiB);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskFloor,
    ::testing::Values(
        DiskCase{"FarBeyondTheDisk", "HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n", "PK", 1, false},
        DiskCase{"WithinTheFreeSpaceButBelowTheFloor", "HTTP/1.1 200 OK\r\nContent-Length: 20971520\r\n\r\n", "PK", 1,
                 false},
        DiskCase{"EndlessChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Chunk(64 << 10), 100000,
                 false},
        DiskCase{"AboveTheFloor", "HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n", std::string(8 << 20, 'z'), 1,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
