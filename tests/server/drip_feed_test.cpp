// Update hosts that drip their answer, each piece well within the wait for
// the next byte: the limits on the whole head, the whole text answer and the
// pace of a download (a range's too) end them all the same, with socket
// error 10060. The
// limits are scaled down from a minute to half a second; every script drips
// for a few seconds and then closes, so a limit that does not hold shows as
// another outcome.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace {

using testhttp::ConnectionScript;
using testhttp::ScriptedServer;

enum class Op { kFetchNewest, kDownload, kRange };

struct Drip {
  const char* name;
  Op op;
  std::string head;    // sent at once
  std::string body;    // dripped in pieces; the script then closes
  size_t piece;
  int everyMs;
  bool endsByLimit;    // else the answer arrives whole
};

// The case by its name (its bytes hold padding that was never written).
void PrintTo(const Drip& d, std::ostream* out) { *out << d.name; }

std::string Head(const std::string& status, size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A 206 with all of an entity of that length, asked for as bytes=0-.
std::string Partial(size_t length) {
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(length - 1) + "/" +
         std::to_string(length) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A head of many harmless fields, about 60 KiB.
std::string LongHead() {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 600; ++i) head += "X-Padding-" + std::to_string(i) + ": " + std::string(80, 'p') + "\r\n";
  return head + "Content-Length: 2\r\n\r\nPK";
}

std::string Bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

ConnectionScript Dripping(const Drip& d) {
  ConnectionScript script;
  script.Answer(d.head);
  for (size_t at = 0; at < d.body.size(); at += d.piece) script.Stall(d.everyMs).Send(d.body.substr(at, d.piece));
  return script.Close();
}

class DripFeed : public ::testing::TestWithParam<Drip> {};

TEST_P(DripFeed, EndsAtTheLimitAsATimeOut) {
  const Drip& d = GetParam();
  ScriptedServer server({Dripping(d)});
  TIdHTTP http;
  http.ReadTimeoutMs = 5000;  // never reached: a piece comes every few milliseconds
  http.HeadTimeoutMs = 500;
  http.TextTimeoutMs = 500;
  http.PaceWindowMs = 500;
  http.PaceBytes = 500;
  const TUpdateLocation location = UpdateLocationAt(L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/qx/");
  TMemoryStream target;
  int socketError = 0;
  String text;
  try {
    if (d.op == Op::kFetchNewest) {
      text = FetchNewestVersion(http, location);
    } else if (d.op == Op::kRange) {
      TIdHTTPRange from0;  // bytes=0-
      http.GetRange(location.ArchivePrefix + L"1.5" + location.ArchiveSuffix, from0, target);
    } else {
      DownloadUpdateArchive(http, L"1.5", target, location);
    }
  } catch (const EIdSocketError& e) {
    socketError = e.LastError();
    EXPECT_EQ(e.Message(), L"Socket-Fehler # 10060\r\nZeitüberschreitung bei Verbindung.");
  } catch (const Exception& e) {
    ADD_FAILURE() << "other failure: " << StringToUtf8(e.Message());
  }
  const std::string answer = d.head + d.body;
  const std::string whole = answer.substr(answer.find("\r\n\r\n") + 4);
  if (d.endsByLimit) {
    EXPECT_EQ(socketError, 10060);
    EXPECT_FALSE(http.Connected());
    // What arrived before the limit stays in the target, nothing more.
    EXPECT_EQ(whole.compare(0, target.Bytes().size(), target.Bytes()), 0);
    EXPECT_LT(target.Bytes().size(), whole.size());
  } else {
    EXPECT_EQ(socketError, 0);
    EXPECT_EQ(d.op == Op::kFetchNewest ? StringToUtf8(text) : target.Bytes(), whole);
  }
}

const std::string kPk = "PK\x03\x04";

INSTANTIATE_TEST_SUITE_P(
    Table, DripFeed,
    ::testing::Values(
        // The head, at a pace a download would pass.
        Drip{"HeadOfTheVersionText", Op::kFetchNewest, "", LongHead(), 200, 10, true},
        Drip{"HeadOfTheArchive", Op::kDownload, "", LongHead(), 200, 10, true},
        // The version text, a few bytes at a time.
        Drip{"VersionText", Op::kFetchNewest, Head("200 OK", 3000), Bytes(3000), 20, 10, true},
        // The archive below the pace: 5 bytes per 10 ms is 250 in the window.
        Drip{"ArchiveBody", Op::kDownload, Head("200 OK", 100000) + kPk, Bytes(1000), 5, 10, true},
        // A burst, then the drip: the burst leaves the window, the total
        // average would carry it for seconds.
        Drip{"ArchiveAfterABurst", Op::kDownload, Head("200 OK", 100000) + kPk + Bytes(20000), Bytes(1000), 5, 10, true},
        // The body of a failure answer, for each of the two resources.
        Drip{"FailureBodyOfTheVersionText", Op::kFetchNewest, Head("404 Not Found", 3000), Bytes(3000), 20, 10, true},
        Drip{"FailureBodyOfTheArchive", Op::kDownload, Head("404 Not Found", 1000), Bytes(1000), 5, 10, true},
        // Each range request is held to the same limits.
        Drip{"HeadOfARange", Op::kRange, "", LongHead(), 200, 10, true},
        Drip{"RangeBody", Op::kRange, Partial(100000) + kPk, Bytes(1000), 5, 10, true},
        Drip{"FailureBodyOfARange", Op::kRange, Head("404 Not Found", 1000), Bytes(1000), 5, 10, true},
        Drip{"RangeAboveThePace", Op::kRange, Partial(20004) + kPk, Bytes(20000), 200, 10, false},
        // Above the pace for longer than the window: the download goes on.
        Drip{"ArchiveAboveThePace", Op::kDownload, Head("200 OK", 20004) + kPk, Bytes(20000), 200, 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
