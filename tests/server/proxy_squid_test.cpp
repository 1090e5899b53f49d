// The HTTP client through squid, natively: an https update host behind a
// CONNECT tunnel, with OpenSSL's TLS inside it, and every request reaching
// the host byte for byte as without a proxy, on one tunnel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"
#include "squid_runner.h"
#include "tls_front.h"

namespace {

using testhttp::ConnectionScript;
using testhttp::Response;

const std::string kPki = QX_TEST_PKI_DIR;

TEST(ThroughSquid, HttpsRunsInsideOneConnectTunnel) {
  ::setenv("SSL_CERT_FILE", (kPki + "/ca.pem").c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  testhttp::ScriptedServer host({ConnectionScript()
                                     .Answer(Response("200 OK", {"Set-Cookie: sid=7"}, "1.5"))
                                     .Answer(Response("200 OK", {}, std::string(300000, 'z')))});
  testhttp::TlsFront front(host.Port(), {kPki + "/localhost.pem", kPki + "/localhost.key", true, false});
  testhttp::SquidRunner squid({front.Port()});
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(squid.Port())).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  const std::string authority = "localhost:" + std::to_string(front.Port());
  const TUpdateLocation location = UpdateLocationAt(L"https://" + String(authority.begin(), authority.end()) + L"/qx/");
  TIdHTTP http;
  EXPECT_EQ(FetchNewestVersion(http, location), L"1.5");
  TMemoryStream target;
  DownloadUpdateArchive(http, L"1.5", target, location);
  ::unsetenv("https_proxy");
  EXPECT_EQ(target.Bytes(), std::string(300000, 'z'));

  EXPECT_EQ(front.Handshakes(), 1);
  const std::string head = "Host: " + authority + "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n" +
                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  const auto requests = host.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, "GET /qx/newest HTTP/1.1\r\n" + head + "\r\n");
  EXPECT_EQ(requests[1].bytes, "GET /qx/1.5/update.zip HTTP/1.1\r\n" + head + "Cookie: sid=7\r\n\r\n");
  http.Disconnect();
  // squid logs a tunnel once it has ended.
  std::vector<std::string> log;
  for (int i = 0; i < 100 && log.empty(); ++i) {
    log = squid.AccessLog();
    if (log.empty()) ::usleep(50'000);
  }
  EXPECT_EQ(log, std::vector<std::string>{"CONNECT " + authority + " 200"});
}

}  // namespace
