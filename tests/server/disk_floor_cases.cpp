/*
 * Builds the table of download cases that check the free space left on a small disk, and runs one
 * case against a scripted server. The server sends the case's head and then its body `times`
 * times. The client fetches either the whole archive with DownloadUpdateArchive or a range from
 * byte 0 with GetRange, writing into update.zip on that disk. Run then measures the file and the
 * disk's free bytes, removes the file, and requires the free space to stay at or above
 * TIdHTTP::kMinDiskFree. Cases that fit must arrive whole; the others must fail with an
 * EStreamError.
 */
#include "disk_floor_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace disk_floor {

namespace fs = std::filesystem;
using testhttp::ConnectionScript;
using testhttp::ScriptedServer;

namespace {

constexpr uint64_t kMiB = 1u << 20;

// One chunk of the chunked transfer coding: the size in hex, the bytes, then CRLF. For example,
// Chunk(65536) is "10000\r\n", then 65536 'z', then "\r\n". No zero-size last chunk is ever sent,
// so 100000 repeats make a body of 6,553,600,000 bytes that outgrows the disk.
std::string Chunk(size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'z') + "\r\n";
}

}  // namespace

// Only AboveTheFloor has `fits` set. RangeAnsweredWholeBeyondTheDisk asks for a range, but the
// server answers with a whole 200, which must meet the same floor.
std::vector<Case> Cases() {
  return {
      {"FarBeyondTheDisk", "HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n", "PK", 1, false},
      {"WithinTheFreeSpaceButBelowTheFloor", "HTTP/1.1 200 OK\r\nContent-Length: 20971520\r\n\r\n", "PK", 1, false},
      {"EndlessChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Chunk(64 << 10), 100000, false},
      {"AboveTheFloor", "HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n", std::string(8 << 20, 'z'), 1, true},
      // Every range holds to the floor like a whole download.
      {"RangeFarBeyondTheDisk",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999999999/10000000000\r\n"
       "Content-Length: 10000000000\r\n\r\n",
       "PK", 1, false, true},
      {"RangeEndlessChunkedBody",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99999999999/100000000000\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       Chunk(64 << 10), 100000, false, true},
      {"RangeAnsweredWholeBeyondTheDisk", "HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n", "PK", 1, false,
       true},
  };
}

void Run(const Case& c, const fs::path& disk) {
  ScriptedServer server({ConnectionScript().Answer(c.head).Send(c.body, c.times).Close()});
  TIdHTTP http;
  const fs::path archive = disk / "update.zip";
  std::optional<String> failure;
  {
    TFileStream target(Utf8ToString(archive.string()), fmCreate | fmShareDenyNone);
    const TUpdateLocation location = UpdateLocationAt(L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/qx/");
    try {
      if (c.range) {
        TIdHTTPRange from0;
        http.GetRange(location.ArchivePrefix + L"1.5" + location.ArchiveSuffix, from0, target);
      } else {
        DownloadUpdateArchive(http, L"1.5", target, location);
      }
    } catch (const EStreamError& e) {
      // Only EStreamError is caught; any other exception escapes Run and fails the test.
      failure = e.Message();
    }
  }
  const uint64_t size = fs::file_size(archive);
  // Free space is taken before the archive is removed, so it counts whatever the failed download
  // left on the disk.
  const auto free = DiskFreeBytes(Utf8ToString(disk.string()));
  fs::remove(archive);
  ASSERT_TRUE(free.has_value());
  EXPECT_GE(*free, TIdHTTP::kMinDiskFree);
  if (c.fits) {
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(size, c.body.size() * static_cast<uint64_t>(c.times));
    return;
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, L"Nicht genügend Speicherplatz auf dem Datenträger.");
  // An announced length fails before a byte is written; an endless body
  // fills the disk up to the floor, not beyond.
  if (c.head.find("Content-Length") != std::string::npos) EXPECT_EQ(size, 0u);
  else EXPECT_GT(size, 8 * kMiB);
}

}  // namespace disk_floor
