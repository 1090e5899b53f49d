// The HTTP client and the two operations against the scripted test server
// on 127.0.0.1, over the platform's sockets.
#include <gtest/gtest.h>

#include "client_cases.h"
#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"
#include "test_socket.h"

namespace {

using client_cases::Case;
using client_cases::Op;
using client_cases::Outcome;
using testhttp::ConnectionScript;
using testhttp::ScriptedServer;

// The same ASCII-only widening as in client_run.cpp, used here for server URLs.
String Widen(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

using client_cases::ServerResets;

class Client : public ::testing::TestWithParam<Case> {};

TEST_P(Client, AnswersAsTheUpdaterNeeds) {
  const Case& c = GetParam();
  // Cases with a reset step are skipped where the platform's sockets cannot abort with a reset;
  // all other cases run everywhere.
  if (ServerResets(c) && !testhttp::sock::AbortResets()) GTEST_SKIP() << "the test server cannot reset here";
  ScriptedServer server(c.scripts);
  // Over plain HTTP, the origin and the expected Host value differ only in the scheme.
  client_cases::Run(c, server, "http://127.0.0.1:" + std::to_string(server.Port()),
                    "127.0.0.1:" + std::to_string(server.Port()));
}

// Each case is reported as Table/Client.AnswersAsTheUpdaterNeeds/ followed by the case name.
INSTANTIATE_TEST_SUITE_P(Table, Client, ::testing::ValuesIn(client_cases::AllCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ClientConnection, RefusedIsASocketError) {
  TIdHTTP http;
  // A port nothing listens on, so the connection attempt is refused with 10061.
  const String folder = L"http://127.0.0.1:" + std::to_wstring(testhttp::sock::UnusedPort()) + L"/qx/";
  try {
    FetchNewestVersion(http, UpdateLocationAt(folder));
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), L"Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
  }
  // After the refusal the client is not left connected.
  EXPECT_FALSE(http.Connected());
}

TEST(ClientConnection, UnknownHostIsAResolverError) {
  TIdHTTP http;
  try {
    // Names under .invalid never resolve; the test accepts either resolver error number.
    FetchNewestVersion(http, UpdateLocationAt(L"http://quorbix-update.invalid/qx/"));
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    // Without a name server the resolver may only say "try again".
    EXPECT_TRUE(e.LastError() == 11001 || e.LastError() == 11002) << e.LastError();
    // The message is checked only for 11001; for the try-again number no message is expected.
    if (e.LastError() == 11001) {
      EXPECT_EQ(e.Message(), L"Socket-Fehler # 11001\r\nHost nicht gefunden.");
    }
  }
}

TEST(ClientConnection, DestroyingTheClientClosesTheConnection) {
  ScriptedServer server({ConnectionScript().Answer(testhttp::Response("200 OK", {}, "1.5"))});
  {
    TIdHTTP http;
    EXPECT_EQ(http.Get(Widen(server.Url("/qx/newest"))), L"1.5");
    EXPECT_TRUE(http.Connected());
    // While the client lives its connection stays open, so a 100 ms wait does not see it closed.
    EXPECT_FALSE(server.WaitUntilAllClosed(100));
  }
  // Leaving the scope destroys the client, and the server then sees every connection closed within
  // 5 s.
  EXPECT_TRUE(server.WaitUntilAllClosed(5000));
}

// Both requests share one connection; changing Accept and UserAgent between them affects only the
// second request.
TEST(ClientSettings, AcceptAndUserAgentAreSentAsSet) {
  ScriptedServer server({ConnectionScript()
                             .Answer(testhttp::Response("200 OK", {}, "1.5"))
                             .Answer(testhttp::Response("200 OK", {}, "1.6"))});
  TIdHTTP http;
  EXPECT_EQ(http.Get(Widen(server.Url("/qx/newest"))), L"1.5");
  http.Request.Accept = L"text/plain";
  http.Request.UserAgent = L"Quorbix-Test/2";
  EXPECT_EQ(http.Get(Widen(server.Url("/qx/newest"))), L"1.6");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].bytes.find("\r\nAccept: text/html, */*\r\n"), std::string::npos) << requests[0].bytes;
  EXPECT_NE(requests[0].bytes.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos);
  EXPECT_NE(requests[1].bytes.find("\r\nAccept: text/plain\r\n"), std::string::npos) << requests[1].bytes;
  EXPECT_NE(requests[1].bytes.find("\r\nUser-Agent: Quorbix-Test/2\r\n"), std::string::npos);
}

TEST(UpdateLocation, IsTheOneTheProgramWasBuiltWith) {
  const TUpdateLocation location = UpdateLocation();
  // The L"" in front of the macro makes the concatenated literal wide, so the macro must expand to
  // a string literal.
  EXPECT_EQ(location.NewestVersionAddress, L"" QX_UPDATE_LOCATION L"newest");
  EXPECT_EQ(location.ArchivePrefix, L"" QX_UPDATE_LOCATION);
  EXPECT_EQ(location.ArchiveSuffix, L"/update.zip");
}

TEST(ClientCookies, CanBeTurnedOff) {
  ScriptedServer server({ConnectionScript()
                             .Answer(testhttp::Response("200 OK", {"Set-Cookie: sid=1"}, "1.5"))
                             .Answer(testhttp::Response("200 OK", {}, "z"))});
  TIdHTTP http;
  // With cookies off, the first answer's Set-Cookie is neither stored nor sent.
  http.AllowCookies = false;
  const TUpdateLocation location = UpdateLocationAt(Widen(server.Url("/qx/")));
  FetchNewestVersion(http, location);
  TMemoryStream target;
  DownloadUpdateArchive(http, L"1.5", target, location);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].bytes.find("Cookie"), std::string::npos);
  EXPECT_TRUE(http.Cookies().Cookies().empty());
}

}  // namespace
