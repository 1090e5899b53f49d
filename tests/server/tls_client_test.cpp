// The HTTP client over TLS (natively OpenSSL), against the scripted test
// server behind a TLS front: the whole table of client cases gives the same
// outcomes and the same request bytes inside TLS; a body that the update host
// ends without close_notify is cut; drips count the decrypted bytes; and the
// update host's certificate and protocol are checked before any request,
// against nginx too for the strength of the chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "client_cases.h"
#include "range_cases.h"
#include "nginx_runner.h"
#include "scripted_server.h"
#include "server/idhttp.h"
#include "server/update_server.h"
#include "tls_front.h"

namespace {

using testhttp::ConnectionScript;
using testhttp::Response;
using testhttp::ScriptedServer;
using testhttp::TlsFront;
using testhttp::TlsFrontSettings;

const std::string kPki = QX_TEST_PKI_DIR;

// Only the test CA is trusted, never the machine's store.
void TrustOnlyTheTestCa() {
  ::setenv("SSL_CERT_FILE", (kPki + "/ca.pem").c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
}

TlsFrontSettings Front(const std::string& name, bool closeNotify = true) {
  return {kPki + "/" + name + ".pem", kPki + "/" + name + ".key", closeNotify, false};
}

TUpdateLocation Location(const TlsFront& front) {
  return UpdateLocationAt(L"https://localhost:" + std::to_wstring(front.Port()) + L"/qx/");
}

class TlsClient : public ::testing::TestWithParam<client_cases::Case> {};

TEST_P(TlsClient, AnswersAsOverPlainHttp) {
  const client_cases::Case& c = GetParam();
  if (client_cases::ServerResets(c)) GTEST_SKIP() << "the TLS front ends connections in order";
  TrustOnlyTheTestCa();
  ScriptedServer server(c.scripts);
  TlsFront front(server.Port(), Front("localhost"));
  client_cases::Run(c, server, "https://localhost:" + std::to_string(front.Port()),
                    "localhost:" + std::to_string(front.Port()));
}

INSTANTIATE_TEST_SUITE_P(Table, TlsClient, ::testing::ValuesIn(client_cases::AllCases()),
                         [](const auto& info) { return info.param.name; });

class TlsRange : public ::testing::TestWithParam<range_cases::Case> {};

TEST_P(TlsRange, IsTakenAsOverPlainHttp) {
  const range_cases::Case& c = GetParam();
  if (range_cases::ServerResets(c)) GTEST_SKIP() << "the TLS front ends connections in order";
  TrustOnlyTheTestCa();
  ScriptedServer server(c.scripts);
  TlsFront front(server.Port(), Front("localhost"));
  range_cases::Run(c, server, "https://localhost:" + std::to_string(front.Port()),
                   "localhost:" + std::to_string(front.Port()));
}

INSTANTIATE_TEST_SUITE_P(Table, TlsRange, ::testing::ValuesIn(range_cases::AllCases()),
                         [](const auto& info) { return info.param.name; });

// The update host ends the connection after the body, with or without
// close_notify.
struct EndCase {
  const char* name;
  bool closeNotify;
  bool complete;  // the download succeeds with the whole body
};

class TlsEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(TlsEnd, BodyUntilTheCloseIsWholeOnlyWithCloseNotify) {
  const EndCase& e = GetParam();
  TrustOnlyTheTestCa();
  const std::string body(100000, 'z');
  ScriptedServer server({ConnectionScript().Answer("HTTP/1.1 200 OK\r\n\r\n" + body).Close()});
  TlsFront front(server.Port(), Front("localhost", e.closeNotify));
  TIdHTTP http;
  TMemoryStream target;
  String failure;
  try {
    DownloadUpdateArchive(http, L"1.5", target, Location(front));
  } catch (const EIdConnClosedGracefully& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure, e.complete ? L"" : L"Die Verbindung wurde erfolgreich geschlossen.");
  // Every byte that came is there either way; only the verdict differs.
  EXPECT_EQ(target.Bytes(), body);
  EXPECT_FALSE(http.Connected());
}

INSTANTIATE_TEST_SUITE_P(Table, TlsEnd,
                         ::testing::Values(EndCase{"WithCloseNotify", true, true},
                                           EndCase{"WithoutCloseNotify", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same for a range whose body ends with the connection: without
// close_notify it is cut, with every byte that came at its offset for the
// rest to follow.
TEST_P(TlsEnd, RangeUntilTheCloseIsWholeOnlyWithCloseNotify) {
  const EndCase& e = GetParam();
  TrustOnlyTheTestCa();
  const std::string body(100000, 'z');
  ScriptedServer server({ConnectionScript()
                             .Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-100999/200000\r\n"
                                     "ETag: \"r\"\r\n\r\n" +
                                     body)
                             .Close()});
  TlsFront front(server.Port(), Front("localhost", e.closeNotify));
  TIdHTTP http;
  TMemoryStream target;
  TIdHTTPRange range;
  range.First = 1000;
  range.Last = 100999;
  String failure;
  try {
    http.GetRange(L"https://localhost:" + std::to_wstring(front.Port()) + L"/qx/1.5/update.zip", range, target);
  } catch (const EIdConnClosedGracefully& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure, e.complete ? L"" : L"Die Verbindung wurde erfolgreich geschlossen.");
  EXPECT_EQ(target.Bytes(), std::string(1000, '\0') + body);
  EXPECT_EQ(target.Position(), 101000u);
  ASSERT_TRUE(http.RangeAnswer().has_value());
  EXPECT_EQ(http.RangeAnswer()->Validator, L"\"r\"");
}

// The update host drops the kept connection without close_notify just as
// the download's request arrives: the request goes once more, over a new
// connection with a new handshake.
TEST(TlsKeepAlive, ReusedConnectionDroppedWithoutCloseNotifyIsOpenedAgain) {
  TrustOnlyTheTestCa();
  ScriptedServer server({ConnectionScript().Answer(Response("200 OK", {}, "1.5")).ExpectRequest().Close(),
                         ConnectionScript().Answer(Response("200 OK", {}, "PK"))});
  TlsFront front(server.Port(), Front("localhost", false));
  TIdHTTP http;
  TMemoryStream target;
  EXPECT_EQ(FetchNewestVersion(http, Location(front)), L"1.5");
  DownloadUpdateArchive(http, L"1.5", target, Location(front));
  EXPECT_EQ(target.Bytes(), "PK");
  EXPECT_EQ(front.Handshakes(), 2);
  EXPECT_EQ(server.Requests().size(), 3u);
}

// A cookie the update host marks Secure goes back over TLS (over plain HTTP
// it never does, a case of the table).
TEST(TlsCookies, SecureCookieGoesBackOverTls) {
  TrustOnlyTheTestCa();
  ScriptedServer server({ConnectionScript()
                             .Answer(Response("200 OK", {"Set-Cookie: s=1; Secure; Path=/qx"}, "1.5"))
                             .Answer(Response("200 OK", {}, "PK"))});
  TlsFront front(server.Port(), Front("localhost"));
  TIdHTTP http;
  TMemoryStream target;
  FetchNewestVersion(http, Location(front));
  DownloadUpdateArchive(http, L"1.5", target, Location(front));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes.find("Cookie:"), std::string::npos);
  EXPECT_NE(requests[1].bytes.find("\r\nCookie: s=1\r\n"), std::string::npos) << requests[1].bytes;
}

// Drips inside TLS, each piece its own record: the limits count the
// decrypted bytes as they would plain ones (scaled down as in the plain
// drip tests).
struct TlsDrip {
  const char* name;
  bool download;
  std::string head;     // sent at once
  std::string dripped;  // sent in pieces, each after 10 ms
  size_t piece;
};

void PrintTo(const TlsDrip& d, std::ostream* out) { *out << d.name; }

// A head that goes on and on, in harmless fields.
std::string EndlessHead() {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 40; ++i) head += "X-Padding-" + std::to_string(i) + ": " + std::string(60, 'p') + "\r\n";
  return head;
}

class TlsDripFeed : public ::testing::TestWithParam<TlsDrip> {};

TEST_P(TlsDripFeed, EndsAtTheLimitAsATimeOut) {
  const TlsDrip& d = GetParam();
  TrustOnlyTheTestCa();
  ConnectionScript script;
  script.Answer(d.head);
  for (size_t at = 0; at < d.dripped.size(); at += d.piece) script.Stall(10).Send(d.dripped.substr(at, d.piece));
  ScriptedServer server({script.Close()});
  TlsFront front(server.Port(), Front("localhost"));
  TIdHTTP http;
  http.ReadTimeoutMs = 5000;  // never reached: a piece comes every few milliseconds
  http.HeadTimeoutMs = 500;
  http.TextTimeoutMs = 500;
  http.PaceWindowMs = 500;
  http.PaceBytes = 500;
  TMemoryStream target;
  int socketError = 0;
  try {
    if (d.download) DownloadUpdateArchive(http, L"1.5", target, Location(front));
    else FetchNewestVersion(http, Location(front));
  } catch (const EIdSocketError& e) {
    socketError = e.LastError();
  }
  EXPECT_EQ(socketError, 10060);
  EXPECT_LT(target.Bytes().size(), d.dripped.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsDripFeed,
    ::testing::Values(
        // The head, 20 bytes per record.
        TlsDrip{"Head", false, "", EndlessHead(), 20},
        // The version text, a few bytes at a time.
        TlsDrip{"VersionText", false, "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n", std::string(3000, 'a'), 20},
        // The archive below the pace: 5 bytes per 10 ms is 250 in the window.
        TlsDrip{"ArchiveBody", true, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nPK", std::string(1000, 'a'), 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A handshake that the update host never answers runs into the connect
// limit.
TEST(TlsHandshake, SilentHostRunsIntoTheConnectLimit) {
  TrustOnlyTheTestCa();
  ScriptedServer server({ConnectionScript().Stall(3000).Close()});
  TIdHTTP http;
  http.ConnectTimeoutMs = 300;
  int socketError = 0;
  try {
    FetchNewestVersion(http, UpdateLocationAt(L"https://localhost:" + std::to_wstring(server.Port()) + L"/qx/"));
  } catch (const EIdSocketError& e) {
    socketError = e.LastError();
  }
  EXPECT_EQ(socketError, 10060);
}

// Certificates and protocols the client does not accept: the failure says
// which, and no request reaches the update host.
struct Refusal {
  const char* name;
  const char* certificate;
  bool onlyTls10;
  const wchar_t* message;
};

class TlsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TlsRefusal, NoRequestGoesOut) {
  const Refusal& r = GetParam();
  TrustOnlyTheTestCa();
  ScriptedServer server({ConnectionScript().Answer(Response("200 OK", {}, "1.5"))});
  TlsFrontSettings settings = Front(r.certificate);
  settings.onlyTls10 = r.onlyTls10;
  TlsFront front(server.Port(), settings);
  TIdHTTP http;
  String failure;
  try {
    FetchNewestVersion(http, Location(front));
  } catch (const EIdTLSError& e) {
    failure = e.Message();
  }
  EXPECT_EQ(failure, r.message);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(http.Connected());
}

const wchar_t kCertificate[] = L"Das Zertifikat des Update-Servers ist nicht gültig.";
const wchar_t kHandshake[] = L"Die sichere Verbindung zum Update-Server ist fehlgeschlagen.";

INSTANTIATE_TEST_SUITE_P(Table, TlsRefusal,
                         ::testing::Values(Refusal{"OtherName", "other-name", false, kCertificate},
                                           Refusal{"Expired", "expired", false, kCertificate},
                                           Refusal{"UnknownCa", "unknown-ca", false, kCertificate},
                                           Refusal{"OnlyTls10", "localhost", true, kHandshake}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chains that the system's trust store would take, served by nginx: a
// signature with SHA-1 or MD5 below the trust anchor, or an RSA key under
// 2048 bits anywhere, is refused like an untrusted certificate; the anchor's
// own SHA-1 self-signature is not judged.
struct Strength {
  const char* name;
  const char* certificate;  // chain and key of make_test_pki.py
  bool accepted;
};

class TlsChainStrength : public ::testing::TestWithParam<Strength> {};

TEST_P(TlsChainStrength, WeakHashesAndShortKeysAreRefused) {
  const Strength& s = GetParam();
  // The test CA and a second root that signed itself with SHA-1.
  ::setenv("SSL_CERT_FILE", (kPki + "/two-roots.pem").c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  testhttp::NginxRunner::Options options;
  options.tlsCertificate = kPki + "/" + s.certificate + ".pem";
  options.tlsKey = kPki + "/" + s.certificate + ".key";
  testhttp::NginxRunner nginx(options);
  std::filesystem::create_directories(nginx.Root() + "/qx");
  std::ofstream(nginx.Root() + "/qx/newest") << "1.5";
  TIdHTTP http;
  String version, failure;
  try {
    const String location = L"https://localhost:" + std::to_wstring(nginx.Port()) + L"/qx/";
    version = FetchNewestVersion(http, UpdateLocationAt(location));
  } catch (const EIdTLSError& e) {
    failure = e.Message();
  }
  EXPECT_EQ(failure, s.accepted ? L"" : kCertificate);
  EXPECT_EQ(version, s.accepted ? L"1.5" : L"");
  // nginx logs a request once it has answered it.
  EXPECT_EQ((s.accepted ? nginx.WaitForAccessLog(1, 10000) : nginx.AccessLog()).size(), s.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TlsChainStrength,
                         ::testing::Values(Strength{"Sha256Rsa2048", "localhost", true},
                                           Strength{"EcP256", "ec-p256", true},
                                           Strength{"AnchorSignedWithSha1", "sha1-root-leaf", true},
                                           Strength{"Sha1Signed", "sha1-signed", false},
                                           Strength{"Md5Signed", "md5-signed", false},
                                           Strength{"Sha1SignedIntermediate", "sha1-intermediate", false},
                                           Strength{"Rsa1024", "rsa1024", false},
                                           Strength{"Rsa1024Intermediate", "rsa1024-intermediate", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
