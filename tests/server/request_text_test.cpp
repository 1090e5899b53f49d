// The request bytes, the address split, the text decoding of bodies and the
// German socket error texts.
#include <gtest/gtest.h>

#include <string>

#include "server/exceptions.h"
#include "server/http_request.h"
#include "server/socket_errors.h"
#include "server/text_decoding.h"
#include "server/url.h"

namespace {

// range and ifRange keep their defaults here, so only the range test sends those lines; the cookie
// is moved in and is empty unless given.
http::RequestSettings Settings(std::string cookie = {}) {
  http::RequestSettings settings;
  settings.accept = "text/html, */*";
  settings.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
  settings.protocolVersion = "1.1";
  settings.cookie = std::move(cookie);
  return settings;
}

// The whole request is compared byte for byte, including the order of the lines and the closing
// empty CRLF line; Settings does not set Accept-Encoding, so BuildGetRequest adds "identity"
// itself.
TEST(Request, HasExactlyTheLinesOfTheUpdater) {
  EXPECT_EQ(http::BuildGetRequest(http::ParseUrl(L"http://update.quorbix.example/qx/newest"), Settings()),
            "GET /qx/newest HTTP/1.1\r\n"
            "Host: update.quorbix.example\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "\r\n");
}

// In Host the name is lowercased ("Update.Example" becomes "update.example") and the port follows
// because it is not 80; the path keeps its case.
TEST(Request, NamesAPortOtherThan80AndCarriesCookies) {
  EXPECT_EQ(http::BuildGetRequest(http::ParseUrl(L"http://Update.Example:8080/qx/1.5/update.zip"),
                                  Settings("sid=abc; b=2")),
            "GET /qx/1.5/update.zip HTTP/1.1\r\n"
            "Host: update.example:8080\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Cookie: sid=abc; b=2\r\n"
            "\r\n");
}

// Only a range request carries Range, and If-Range when it has a validator.
TEST(Request, OfARangeCarriesRangeAndIfRange) {
  http::RequestSettings settings = Settings("sid=abc");
  settings.range = "bytes=-65536";
  settings.ifRange = "\"5f3a-28\"";
  // Range and If-Range are sent exactly as given, between User-Agent and Cookie.
  EXPECT_EQ(http::BuildGetRequest(http::ParseUrl(L"http://update.quorbix.example/qx/1.5/update.zip"), settings),
            "GET /qx/1.5/update.zip HTTP/1.1\r\n"
            "Host: update.quorbix.example\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Range: bytes=-65536\r\n"
            "If-Range: \"5f3a-28\"\r\n"
            "Cookie: sid=abc\r\n"
            "\r\n");
}

// address is the input URL and target the exact bytes expected after GET.
struct TargetCase {
  const wchar_t* address;
  const char* target;
};

// A failing case is printed by its expected target rather than by its wide address.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.target; }

class Targets : public ::testing::TestWithParam<TargetCase> {};

// Each character outside ASCII becomes a single '?', including the BOM and a character beyond
// U+FFFF; blanks, commas, percent escapes, '?' and '#' pass unchanged, and an address without a
// path gives "/".
TEST_P(Targets, AreTakenUnchangedButForNonAscii) {
  EXPECT_EQ(http::ParseUrl(GetParam().address).target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Address, Targets,
    ::testing::Values(TargetCase{L"http://h/qx/ 1.5 /update.zip", "/qx/ 1.5 /update.zip"},
                      TargetCase{L"http://h/qx/1,5/update.zip", "/qx/1,5/update.zip"},
                      TargetCase{L"http://h/qx/a%20b?c#d/update.zip", "/qx/a%20b?c#d/update.zip"},
                      TargetCase{L"http://h/qx/1.5\u00e4/update.zip", "/qx/1.5?/update.zip"},
                      TargetCase{L"http://h/qx/\U0001F600/update.zip", "/qx/?/update.zip"},
                      TargetCase{L"http://h/qx/\ufeff1.5/update.zip", "/qx/?1.5/update.zip"},
                      TargetCase{L"http://h", "/"}, TargetCase{L"HTTP://h:81", "/"}));

TEST(Address, HostAndPort) {
  const http::Url url = http::ParseUrl(L"http://127.0.0.1:65535/qx/");
  EXPECT_EQ(url.host, "127.0.0.1");
  EXPECT_EQ(url.port, 65535);
  // 65535 is the highest port accepted; 65536 is refused in OthersAreRefused.
  EXPECT_EQ(url.HostHeader(), "127.0.0.1:65535");
  // An explicit :80 is dropped from Host because it is http's own port.
  EXPECT_EQ(http::ParseUrl(L"http://h:80/").HostHeader(), "h");
}

// An https address: TLS on port 443 unless it names another; the Host
// header leaves out only the scheme's own port.
struct SchemeCase {
  const wchar_t* address;
  bool secure;
  uint16_t port;
  const char* hostHeader;
};

TEST(Address, SchemeGivesTlsAndPort) {
  const SchemeCase cases[] = {
      {L"http://h/qx/", false, 80, "h"},         {L"http://h:443/qx/", false, 443, "h:443"},
      {L"https://h/qx/", true, 443, "h"},        {L"HTTPS://H:443/qx/", true, 443, "h"},
      {L"https://h:80/qx/", true, 80, "h:80"},   {L"https://h:8443/qx/", true, 8443, "h:8443"},
  };
  for (const SchemeCase& c : cases) {
    // Each failure is labelled with its address, converted to UTF-8 for gtest.
    SCOPED_TRACE(StringToUtf8(c.address));
    const http::Url url = http::ParseUrl(c.address);
    EXPECT_EQ(url.secure, c.secure);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.HostHeader(), c.hostHeader);
    EXPECT_EQ(url.target, "/qx/");
  }
}

TEST(Address, OthersAreRefused) {
  // Refused are an unknown scheme, one slash, ftp, an empty host, port 0 or 65536, an empty or
  // non-numeric port, user information and a missing scheme.
  for (const wchar_t* bad : {L"httpss://h/qx/", L"https:/h/", L"ftp://h/", L"http:///qx/", L"http://h:0/", L"http://h:65536/",
                             L"http://h:/", L"http://h:8x/", L"http://user@h/", L"h/qx/newest"}) {
    SCOPED_TRACE(StringToUtf8(bad));
    try {
      http::ParseUrl(bad);
      ADD_FAILURE() << "accepted";
    } catch (const EIdException& e) {
      // The message is the German prefix followed by the address exactly as given.
      EXPECT_EQ(e.Message(), String(L"Ungültige Adresse: ") + bad);
    }
  }
}

// body holds the raw bytes, and text the String that DecodeBody must return for them.
struct DecodeCase {
  const char* name;
  std::string body;
  const char* contentType;  // nullptr: no Content-Type
  String text;
};

// Text without a charset reads as Latin-1, and a missing, unknown or non-text type maps each byte
// to the character of the same value; windows-1252 keeps 0x81 as U+0081, and us-ascii turns a high
// byte into U+FFFD.
const DecodeCase kDecodeCases[] = {
    {"Utf8", "1.5 \xc3\xa4\xe2\x82\xac", "text/plain; charset=UTF-8", L"1.5 \u00e4\u20ac"},
    {"Utf8QuotedAndOddCase", "\xc3\xa4", "text/plain;Charset=\"utf-8\"", L"\u00e4"},
    {"Utf8ByteOrderMarkStays", "\xef\xbb\xbf" "1.5\r\n", "text/plain; charset=utf-8", L"\ufeff1.5\r\n"},
    {"Utf8WithoutContentTypeIsOneCharPerByte", "\xc3\xa4", nullptr, L"\u00c3\u00a4"},
    {"TextWithoutCharsetIsLatin1", "\xe4", "text/plain", L"\u00e4"},
    {"Latin1", "\xe4\x80", "text/html; charset=ISO-8859-1", L"\u00e4\u0080"},
    {"Windows1252", "\x80\x9f\x81\xe4", "text/plain; charset=windows-1252", L"\u20ac\u0178\u0081\u00e4"},
    {"UsAscii", "1.5\xe4", "text/plain; charset=us-ascii", L"1.5\ufffd"},
    {"UnknownCharsetIsOneCharPerByte", "\xc3\xa4", "text/plain; charset=x-klingon", L"\u00c3\u00a4"},
    {"OtherTypeIsOneCharPerByte", "\xe4", "application/octet-stream", L"\u00e4"},
    {"NothingIsTrimmed", " 1.5 \r\n", "text/plain", L" 1.5 \r\n"},
    {"NulBytesStay", std::string("1\0" "5", 3), "text/plain", String(L"1\0" L"5", 3)},
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, FollowsTheCharsetOfTheContentType) {
  const DecodeCase& c = GetParam();
  // type has to outlive the call because DecodeBody takes a pointer; nullptr means there is no
  // Content-Type header at all.
  const std::string type = c.contentType != nullptr ? c.contentType : "";
  EXPECT_EQ(http::DecodeBody(c.body, c.contentType != nullptr ? &type : nullptr), c.text);
}

INSTANTIATE_TEST_SUITE_P(Body, Decoding, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketErrors, ReadInGerman) {
  // Each message is "Socket-Fehler # ", the code, CRLF and then the German text for that code.
  EXPECT_EQ(EIdSocketError(11001).Message(), L"Socket-Fehler # 11001\r\nHost nicht gefunden.");
  EXPECT_EQ(EIdSocketError(10061).Message(), L"Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
  EXPECT_EQ(EIdSocketError(10060).Message(), L"Socket-Fehler # 10060\r\nZeitüberschreitung bei Verbindung.");
  EXPECT_EQ(EIdSocketError(10054).Message(), L"Socket-Fehler # 10054\r\nVerbindung von Peer zurückgesetzt.");
  EXPECT_EQ(EIdSocketError(10054).LastError(), 10054);
  // An unlisted code keeps its number but gets the generic text.
  EXPECT_EQ(EIdSocketError(12345).Message(), L"Socket-Fehler # 12345\r\nUnbekannter Socket-Fehler.");
  // Each of these codes must have a text of its own rather than the generic one.
  for (int n : {10013, 10048, 10049, 10050, 10051, 10052, 10053, 10056, 10057, 10058, 10064, 10065, 11002, 11003,
                11004}) {
    EXPECT_NE(SocketErrorText(n), L"Unbekannter Socket-Fehler.") << n;
  }
  EXPECT_EQ(EIdConnClosedGracefully().Message(), L"Die Verbindung wurde erfolgreich geschlossen.");
}

}  // namespace
