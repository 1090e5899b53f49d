// The HTTP client through a proxy named by the proxy variables, with the
// scripted test server as the proxy: the exact bytes of the absolute-form
// request and of the CONNECT, keep-alive to the proxy, no_proxy, Basic
// answered from the variable's credentials, a 407 that cannot be answered,
// and a proxy that is down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"
#include "test_socket.h"

namespace {

using testhttp::ConnectionScript;
using testhttp::Response;
using testhttp::ScriptedServer;

// These are the fixed request fields sent after Host on every request here. Each exact-byte
// expectation below splices them in, so any change to the client's default fields breaks every one
// of them.
const std::string kHead =
    "Accept: text/html, */*\r\n"
    "Accept-Encoding: identity\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// The proxy variables of one test, the rest unset.
class ProxyVariables : public ::testing::Test {
 protected:
  // Clearing before and after each test keeps proxy variables from the surrounding environment or
  // an earlier test out. setenv and unsetenv change the whole process environment.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
  static void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static std::string At(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
};

const TUpdateLocation kHttpHost = UpdateLocationAt(L"http://update.example/qx/");
const TUpdateLocation kHttpsHost = UpdateLocationAt(L"https://update.example:8443/qx/");

TEST_F(ProxyVariables, HttpGoesInAbsoluteFormOverOneKeptConnection) {
  // One connection with two answers. The Set-Cookie on the first must return as a Cookie field on
  // the second request.
  ScriptedServer proxy({ConnectionScript()
                            .Answer(Response("200 OK", {"Set-Cookie: sid=1"}, "1.5"))
                            .Answer(Response("200 OK", {}, "ZIP"))});
  Set("http_proxy", "http://" + At(proxy.Port()));
  // If the client took https_proxy for an http location, it would get a refused connection instead
  // of the proxy's answers.
  Set("https_proxy", At(testhttp::sock::UnusedPort()));  // not for an http location
  TIdHTTP http;
  EXPECT_EQ(FetchNewestVersion(http, kHttpHost), L"1.5");
  TMemoryStream target;
  DownloadUpdateArchive(http, L"1.5", target, kHttpHost);
  // A single accepted connection for both requests shows the proxy connection was kept alive.
  EXPECT_EQ(proxy.ConnectionsAccepted(), 1);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, "GET http://update.example/qx/newest HTTP/1.1\r\nHost: update.example\r\n" + kHead + "\r\n");
  EXPECT_EQ(requests[1].bytes, "GET http://update.example/qx/1.5/update.zip HTTP/1.1\r\nHost: update.example\r\n" +
                                   kHead + "Cookie: sid=1\r\n\r\n");
}

TEST_F(ProxyVariables, UpperCaseHttpProxyIsNotRead) {
  ScriptedServer host({ConnectionScript().Answer(Response("200 OK", {}, "1.5"))});
  // Were HTTP_PROXY read, the fetch would go to an unused port and fail instead of reaching the
  // host directly.
  Set("HTTP_PROXY", At(testhttp::sock::UnusedPort()));
  TIdHTTP http;
  EXPECT_EQ(FetchNewestVersion(http, UpdateLocationAt(L"http://127.0.0.1:" + std::to_wstring(host.Port()) + L"/qx/")),
            L"1.5");
  ASSERT_EQ(host.Requests().size(), 1u);
  EXPECT_EQ(host.Requests()[0].bytes, "GET /qx/newest HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.Port()) +
                                          "\r\n" + kHead + "\r\n");
}

// no_proxy in either form, matching the update host: a direct connection,
// byte for byte as without a proxy.
TEST_F(ProxyVariables, NoProxyMatchGoesDirect) {
  // Each round clears first, because the no_proxy spelling set in the previous round would
  // otherwise still match.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    Clear();
    ScriptedServer host({ConnectionScript().Answer(Response("200 OK", {}, "1.5"))});
    Set("http_proxy", At(testhttp::sock::UnusedPort()));
    Set(name, "other.example, 127.0.0.1");
    TIdHTTP http;
    EXPECT_EQ(FetchNewestVersion(http, UpdateLocationAt(L"http://127.0.0.1:" + std::to_wstring(host.Port()) + L"/qx/")),
              L"1.5")
        << name;
    ASSERT_EQ(host.Requests().size(), 1u);
    // rfind at position 0 is a prefix test: the request line must be in origin form, not the
    // absolute form used through a proxy.
    EXPECT_EQ(host.Requests()[0].bytes.rfind("GET /qx/newest HTTP/1.1\r\n", 0), 0u);
  }
}

TEST_F(ProxyVariables, BasicFromTheVariableAnswersA407OnTheSameConnection) {
  // The 407 offers Negotiate before Basic; the client must pick Basic from the credentials in the
  // variable.
  ScriptedServer proxy({ConnectionScript()
                            .Answer(Response("407 Proxy Authentication Required",
                                             {"Proxy-Authenticate: Negotiate", "Proxy-Authenticate: Basic realm=\"qx\""},
                                             "denied"))
                            .Answer(Response("200 OK", {}, "1.5"))
                            .Answer(Response("200 OK", {}, "ZIP"))});
  Set("http_proxy", "http://user:pass@" + At(proxy.Port()));
  TIdHTTP http;
  EXPECT_EQ(FetchNewestVersion(http, kHttpHost), L"1.5");
  TMemoryStream target;
  DownloadUpdateArchive(http, L"1.5", target, kHttpHost);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(proxy.ConnectionsAccepted(), 1);
  // Credentials go out only after the challenge. From then on they ride on every request of the
  // connection, so the third request carries them without another 407.
  EXPECT_EQ(requests[0].bytes.find("Proxy-Authorization"), std::string::npos);
  const std::string answered = "Host: update.example\r\n" + kHead + "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
  EXPECT_EQ(requests[1].bytes, "GET http://update.example/qx/newest HTTP/1.1\r\n" + answered);
  EXPECT_EQ(requests[2].bytes, "GET http://update.example/qx/1.5/update.zip HTTP/1.1\r\n" + answered);
}

// A range request goes to the proxy in absolute form with its Range and
// If-Range, again with the answer to the proxy's 407; the 407 leaves the
// target alone, the 206 lands at its offset.
TEST_F(ProxyVariables, RangeGoesAgainWithTheAnswerToA407) {
  ScriptedServer proxy({ConnectionScript()
                            .Answer(Response("407 Proxy Authentication Required", {"Proxy-Authenticate: Basic"},
                                             "denied"))
                            .Answer(Response("206 Partial Content", {"Content-Range: bytes 2-4/9"}, "IP-"))});
  Set("http_proxy", "http://user:pass@" + At(proxy.Port()));
  TIdHTTP http;
  TMemoryStream target;
  TIdHTTPRange range;
  range.First = 2;
  range.Last = 4;
  range.IfRange = L"\"v1\"";
  const TIdHTTPRangeAnswer answer = http.GetRange(L"http://update.example/qx/1.5/update.zip", range, target);
  EXPECT_TRUE(answer.Partial);
  // The memory stream starts empty. The 206 for bytes 2-4 is written at offset 2, leaving two zero
  // bytes before it.
  EXPECT_EQ(target.Bytes(), std::string("\0\0IP-", 5));
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string asked = "GET http://update.example/qx/1.5/update.zip HTTP/1.1\r\nHost: update.example\r\n" +
                            kHead + "Range: bytes=2-4\r\nIf-Range: \"v1\"\r\n";
  EXPECT_EQ(requests[0].bytes, asked + "\r\n");
  // The retry repeats the first request byte for byte, with only the Proxy-Authorization field
  // added.
  EXPECT_EQ(requests[1].bytes, asked + "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

// A 407 that cannot be answered (natively there is no logon for Negotiate or
// NTLM, and no credentials), or whose answer the proxy refuses, is the
// failure answer it is.
TEST_F(ProxyVariables, UnanswerableOrRefused407IsItsStatusLine) {
  const std::string refusal = Response("407 Proxy Authentication Required",
                                       {"Proxy-Authenticate: NTLM", "Proxy-Authenticate: Basic realm=\"qx\""}, "no");
  // With no credentials nothing can answer the 407, so one request is made. With wrong ones the
  // answered retry gets the same refusal and the client gives up, making two. Either way Message
  // is the status line and ErrorMessage is the body.
  for (const std::string credentials : {"", "user:wrong@"}) {
    ScriptedServer proxy({ConnectionScript().Answer(refusal).Answer(refusal)});
    Set("http_proxy", "http://" + credentials + At(proxy.Port()));
    TIdHTTP http;
    try {
      FetchNewestVersion(http, kHttpHost);
      FAIL() << "no failure";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.Message(), L"HTTP/1.1 407 Proxy Authentication Required");
      EXPECT_EQ(e.ErrorCode, 407);
      EXPECT_EQ(e.ErrorMessage, L"no");
    }
    EXPECT_EQ(proxy.Requests().size(), credentials.empty() ? 1u : 2u);
  }
}

TEST_F(ProxyVariables, HttpsOpensATunnelWithConnectAndAnswersBasic) {
  // The first connection answers the CONNECT with a 407 and Connection: close, then closes. The
  // client must reconnect, which is connection 1, to send the answered CONNECT; the second
  // connection refuses it with a 403.
  ScriptedServer proxy({ConnectionScript()
                            .Answer(Response("407 Proxy Authentication Required",
                                             {"Proxy-Authenticate: Basic realm=\"qx\"", "Connection: close"}, ""))
                            .Close(),
                        ConnectionScript().Answer(Response("403 Forbidden", {}, "port not allowed"))});
  Set("https_proxy", "user:pass@" + At(proxy.Port()));
  Set("http_proxy", At(testhttp::sock::UnusedPort()));  // not for an https location
  TIdHTTP http;
  try {
    FetchNewestVersion(http, kHttpsHost);
    FAIL() << "no failure";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), L"HTTP/1.1 403 Forbidden");
    EXPECT_EQ(e.ErrorMessage, L"port not allowed");
  }
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The CONNECT carries only Host and User-Agent, none of the Accept fields of kHead.
  const std::string connect =
      "CONNECT update.example:8443 HTTP/1.1\r\nHost: update.example:8443\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  EXPECT_EQ(requests[0].bytes, connect + "\r\n");
  EXPECT_EQ(requests[1].bytes, connect + "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(requests[1].connection, 1);
}

// The tunnel's answer head is held to the client's head limit like any answer.
TEST_F(ProxyVariables, ASilentProxyRunsIntoTheHeadLimit) {
  // An incomplete status line followed by a 3000 ms stall: the 300 ms head limit must end the wait
  // first with 10060.
  ScriptedServer proxy({ConnectionScript().ExpectRequest().Send("HTTP/1.1 200 Conn").Stall(3000)});
  Set("https_proxy", At(proxy.Port()));
  TIdHTTP http;
  http.HeadTimeoutMs = 300;
  try {
    FetchNewestVersion(http, kHttpsHost);
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10060);
  }
}

TEST_F(ProxyVariables, AProxyThatIsDownIsASocketError) {
  // http_proxy set in the first round stays set in the second; it does not matter there, since an
  // https location reads https_proxy.
  for (const bool secure : {false, true}) {
    Set(secure ? "https_proxy" : "http_proxy", At(testhttp::sock::UnusedPort()));
    TIdHTTP http;
    try {
      FetchNewestVersion(http, secure ? kHttpsHost : kHttpHost);
      FAIL() << "no failure";
    } catch (const EIdSocketError& e) {
      // Nothing listens on the unused port, so the connect is refused with 10061 before any
      // request is sent.
      EXPECT_EQ(e.Message(), L"Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
    }
  }
}

}  // namespace
