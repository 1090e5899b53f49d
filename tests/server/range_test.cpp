// Range requests of the HTTP client against the scripted test server on
// 127.0.0.1, over the platform's sockets, into a file.
#include <gtest/gtest.h>

#include "range_cases.h"
#include "scripted_server.h"
#include "server/idhttp.h"
#include "test_socket.h"

namespace {

using testhttp::ConnectionScript;
using testhttp::Response;
using testhttp::ScriptedServer;

String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

class Range : public ::testing::TestWithParam<range_cases::Case> {};

TEST_P(Range, IsTakenOnlyWhenItIsWhatWasAskedFor) {
  const range_cases::Case& c = GetParam();
  if (range_cases::ServerResets(c) && !testhttp::sock::AbortResets()) {
    GTEST_SKIP() << "the test server cannot reset here";
  }
  ScriptedServer server(c.scripts);
  range_cases::Run(c, server, "http://127.0.0.1:" + std::to_string(server.Port()),
                   "127.0.0.1:" + std::to_string(server.Port()));
}

INSTANTIATE_TEST_SUITE_P(Table, Range, ::testing::ValuesIn(range_cases::AllCases()),
                         [](const auto& info) { return info.param.name; });

// The ranges of one update go one after the other over the kept
// connection, a 416 included; the default download after them asks for no
// range.
TEST(RangeConnection, RangesFollowEachOtherOnTheKeptConnection) {
  const std::string& entity = range_cases::kEntity;
  ScriptedServer server({ConnectionScript()
                             .Answer(Response("206 Partial Content", {"Content-Range: bytes 30-39/40", "ETag: \"e\""},
                                              entity.substr(30)))
                             .Answer(Response("206 Partial Content", {"Content-Range: bytes 0-4/40", "ETag: \"e\""},
                                              entity.substr(0, 5)))
                             .Answer(Response("416 Range Not Satisfiable", {"Content-Range: bytes */40"}, "nein"))
                             .Answer(Response("200 OK", {"ETag: \"e\""}, entity))});
  const String url = Widen(server.Url("/qx/1.5/update.zip"));
  TIdHTTP http;
  TMemoryStream target;
  TIdHTTPRange tail;
  tail.First = 10;
  tail.Suffix = true;
  const TIdHTTPRangeAnswer first = http.GetRange(url, tail, target);
  ASSERT_TRUE(first.Partial);
  TIdHTTPRange head;
  head.First = 0;
  head.Last = 4;
  head.IfRange = first.Validator;
  head.CompleteLength = first.CompleteLength;
  const TIdHTTPRangeAnswer second = http.GetRange(url, head, target);
  EXPECT_EQ(second.Validator, L"\"e\"");
  EXPECT_EQ(target.Bytes(), entity.substr(0, 5) + std::string(25, '\0') + entity.substr(30));
  EXPECT_EQ(target.Position(), 5u);
  TIdHTTPRange beyond;
  beyond.First = 40;
  EXPECT_THROW(http.GetRange(url, beyond, target), EIdHTTPRangeError);
  TMemoryStream whole;
  http.Get(url, whole);
  EXPECT_EQ(whole.Bytes(), entity);

  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[0].bytes.find("\r\nRange: bytes=-10\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].bytes.find("If-Range"), std::string::npos);
  EXPECT_NE(requests[1].bytes.find("\r\nRange: bytes=0-4\r\nIf-Range: \"e\"\r\n"), std::string::npos);
  EXPECT_NE(requests[2].bytes.find("\r\nRange: bytes=40-\r\n"), std::string::npos);
  EXPECT_EQ(requests[3].bytes.find("Range"), std::string::npos);
}

}  // namespace
