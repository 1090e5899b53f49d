// The cookie jar of a run: which Set-Cookie fields are kept and which
// cookies go back with a request (RFC 6265).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/cookie_date.h"
#include "server/cookie_jar.h"

namespace {

// A fixed clock passed to Store and HeaderFor, so expiry is tested without the real time.
constexpr int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
// The host cookies are received from, except in the rows that request from 127.0.0.1.
const char* const kHost = "update.quorbix.example";

// One row: the Set-Cookie fields are stored in order, then the Cookie header is built for
// requestHost and requestTarget, later seconds after kNow; an empty expected means no cookie goes
// back.
struct CookieCase {
  const char* name;
  std::vector<std::string> setCookies;  // received with the answer to kHost /qx/newest
  std::string requestHost;
  std::string requestTarget;
  int64_t later;         // seconds after kNow when the request goes out
  std::string expected;  // the Cookie header
};

// Fields are stored from the path /qx/newest, so the default path is /qx: "f=1" goes to
// /qx/9/update.zip but not to /other. Max-Age=60 still matches at 59 seconds and has expired at
// 60, so expiry is reached when the age equals the limit. Replacing a cookie keeps its original
// position, and among matching cookies the longer path comes first.
const CookieCase kCases[] = {
    {"SessionCookieGoesBack", {"sid=abc"}, kHost, "/qx/1.5/update.zip", 0, "sid=abc"},
    {"SeveralInCreationOrder", {"a=1", "b=2"}, kHost, "/qx/1.5/update.zip", 0, "a=1; b=2"},
    {"LongerPathFirst", {"a=1; Path=/", "b=2; Path=/qx/1.5"}, kHost, "/qx/1.5/update.zip", 0, "b=2; a=1"},
    {"BlanksAroundNameAndValueTrimmed", {"  sid  =  abc  ; Path=/"}, kHost, "/", 0, "sid=abc"},
    {"ValueMayContainEquals", {"t=a=b=c"}, kHost, "/qx/x", 0, "t=a=b=c"},
    {"EmptyValue", {"e="}, kHost, "/qx/x", 0, "e="},
    {"WithoutEqualsIgnored", {"justtext"}, kHost, "/qx/x", 0, ""},
    {"EmptyNameIgnored", {"=v"}, kHost, "/qx/x", 0, ""},
    {"DefaultPathIsTheFolder", {"f=1"}, kHost, "/other", 0, ""},
    {"DefaultPathMatchesBelowIt", {"f=1"}, kHost, "/qx/9/update.zip", 0, "f=1"},
    {"PathMustMatchWholeSegments", {"p=1; Path=/q"}, kHost, "/qx/1.5/update.zip", 0, ""},
    {"PathWithTrailingSlash", {"p=1; Path=/qx/"}, kHost, "/qx/1.5/update.zip", 0, "p=1"},
    {"RelativePathAttributeGivesTheDefault", {"p=1; Path=qx"}, kHost, "/qx/a", 0, "p=1"},
    {"QueryIsNotPartOfThePath", {"p=1; Path=/qx/newest"}, kHost, "/qx/newest?x=/y", 0, "p=1"},
    {"HostOnlyNotForSubdomain", {"h=1; Path=/"}, "a.update.quorbix.example", "/", 0, ""},
    {"HostNameLetterCaseDoesNotMatter", {"h=1; Path=/"}, "UPDATE.Quorbix.Example", "/", 0, "h=1"},
    {"DomainCookieForSubdomain", {"d=1; Domain=.Quorbix.example; Path=/"}, "cdn.quorbix.example", "/", 0, "d=1"},
    {"DomainCookieForTheDomainItself", {"d=1; Domain=quorbix.example; Path=/"}, "quorbix.example", "/", 0, "d=1"},
    {"ForeignDomainRejected", {"d=1; Domain=other.example; Path=/"}, "other.example", "/", 0, ""},
    {"PartialLabelIsNoDomainMatch", {"d=1; Domain=bix.example; Path=/"}, "bix.example", "/", 0, ""},
    {"EmptyDomainAttributeIgnored", {"d=1; Domain=; Path=/"}, kHost, "/", 0, "d=1"},
    {"SecureCookieNeverOverPlainHttp", {"s=1; Secure"}, kHost, "/qx/x", 0, ""},
    {"HttpOnlyStillGoesBack", {"h=1; HttpOnly"}, kHost, "/qx/x", 0, "h=1"},
    {"MaxAgeStillValid", {"m=1; Max-Age=60"}, kHost, "/qx/x", 59, "m=1"},
    {"MaxAgeRunsOut", {"m=1; Max-Age=60"}, kHost, "/qx/x", 60, ""},
    {"MaxAgeZeroDeletes", {"m=1", "m=2; Max-Age=0"}, kHost, "/qx/x", 0, ""},
    {"MaxAgeNegativeDeletes", {"m=1", "m=2; Max-Age=-5"}, kHost, "/qx/x", 0, ""},
    {"MaxAgeMalformedIgnored", {"m=1; Max-Age=1e3"}, kHost, "/qx/x", 100000, "m=1"},
    {"MaxAgeHugeSaturates", {"m=1; Max-Age=99999999999999999999999"}, kHost, "/qx/x", 1000000, "m=1"},
    {"MaxAgeWinsOverExpires", {"m=1; Max-Age=10; Expires=Wed, 09 Jun 2100 10:18:14 GMT"}, kHost, "/qx/x", 20, ""},
    {"ExpiresInTheFuture", {"x=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT"}, kHost, "/qx/x", 0, "x=1"},
    {"ExpiresInThePastDeletes", {"x=1", "x=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, kHost, "/qx/x", 0, ""},
    {"ExpiresUnreadableIsASessionCookie", {"x=1; Expires=soon"}, kHost, "/qx/x", 0, "x=1"},
    {"ReplacedKeepsItsPlace", {"a=1", "b=2", "a=3"}, kHost, "/qx/x", 0, "a=3; b=2"},
    {"SameNameOtherPathBothKept", {"a=1; Path=/", "a=2; Path=/qx"}, kHost, "/qx/x", 0, "a=2; a=1"},
    {"LastAttributeWins", {"a=1; Path=/nope; Path=/qx"}, kHost, "/qx/x", 0, "a=1"},
    {"IpAddressHostOnly", {"i=1; Domain=0.0.1; Path=/"}, "127.0.0.1", "/", 0, ""},
    {"IpAddressExactDomain", {"i=1; Domain=127.0.0.1; Path=/"}, "127.0.0.1", "/", 0, "i=1"},
    // Found by fuzzing: these went back into the request, which goes out as
    // 7-bit ASCII; a carriage return even started a header line of the
    // update host's choosing.
    {"CarriageReturnInValueIgnored", {"a=b\rX-Injected: 1", "c=1"}, kHost, "/qx/x", 0, "c=1"},
    {"ControlCharacterInNameIgnored", {"a\x01=b"}, kHost, "/qx/x", 0, ""},
    {"DeleteInValueIgnored", {"a=b\x7F"}, kHost, "/qx/x", 0, ""},
    {"ByteBeyondAsciiIgnored", {"a=gr\xC3\xBC\xC3\x9F" "e"}, kHost, "/qx/x", 0, ""},
    {"TabInsideTheValueKept", {"a=b\tc"}, kHost, "/qx/x", 0, "a=b\tc"},
};

// Prints the name, so the test output shows it instead of the struct's bytes.
void PrintTo(const CookieCase& c, std::ostream* out) { *out << c.name; }

class Cookies : public ::testing::TestWithParam<CookieCase> {};

TEST_P(Cookies, GoBackOnlyWhenTheyMatch) {
  const CookieCase& c = GetParam();
  http::CookieJar jar;
  const bool ip = c.requestHost == "127.0.0.1";
  for (const auto& field : c.setCookies) jar.Store(field, ip ? "127.0.0.1" : kHost, "/qx/newest", kNow);
  // The header is built at kNow + later, so a row with later 60 and Max-Age=60 finds the cookie
  // already expired.
  EXPECT_EQ(jar.HeaderFor(c.requestHost, c.requestTarget, kNow + c.later), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SetCookie, Cookies, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the fourth argument the request counts as plain HTTP and the Secure cookie stays back;
// with true it goes, and comes first because it was created first.
TEST(CookieJarChannel, SecureCookiesGoBackOnlyOverTls) {
  http::CookieJar jar;
  jar.Store("s=1; Secure; Path=/", kHost, "/qx/newest", kNow);
  jar.Store("p=2; Path=/", kHost, "/qx/newest", kNow);
  EXPECT_EQ(jar.HeaderFor(kHost, "/qx/x", kNow), "p=2");
  EXPECT_EQ(jar.HeaderFor(kHost, "/qx/x", kNow, true), "s=1; p=2");
}

TEST(CookieJarLimits, HoldsABoundedNumberOfCookies) {
  http::CookieJar jar;
  // Each store is one second later, so c0 is the least recently used and the newest cookies
  // survive.
  for (int i = 0; i < 1000; ++i) jar.Store(std::string("c").append(std::to_string(i)).append("=v"), kHost, "/", kNow + i);
  // 1000 distinct names leave exactly kMaxCookies cookies.
  EXPECT_EQ(jar.Cookies().size(), http::CookieJar::kMaxCookies);
  // The least recently used went first: the newest are there.
  EXPECT_EQ(jar.Cookies().back().name, "c999");
}

TEST(CookieJarLimits, IgnoresOversizedCookies) {
  http::CookieJar jar;
  // A 5004-byte field is dropped whole, not cut down.
  jar.Store("big=" + std::string(5000, 'x'), kHost, "/", kNow);
  EXPECT_TRUE(jar.Cookies().empty());
}

struct DateCase {
  const char* text;
  // Seconds since the Unix epoch for a readable date, nullopt for a date that must be rejected.
  std::optional<int64_t> seconds;
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << c.text; }

class CookieDates : public ::testing::TestWithParam<DateCase> {};

// Only the text is parsed; no current time is involved.
TEST_P(CookieDates, AreReadLikeBrowsersDo) { EXPECT_EQ(http::ParseCookieDate(GetParam().text), GetParam().seconds); }

// The first four spellings, including two-digit years, give the same seconds. The nullopt rows
// reject impossible days, a year the parser refuses, hour 24, a missing time, an unknown month
// name and empty text.
INSTANTIATE_TEST_SUITE_P(
    Expires, CookieDates,
    ::testing::Values(DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
                      DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
                      DateCase{"Sun Nov  6 08:49:37 1994", 784111777},
                      DateCase{"06 nov 1994 8:49:37", 784111777},
                      DateCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
                      DateCase{"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
                      DateCase{"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
                      DateCase{"Wed, 09 Jun 21 10:18:14 GMT", 1623233894},
                      DateCase{"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
                      DateCase{"Mon, 29 Feb 2021 12:00:00 GMT", std::nullopt},
                      DateCase{"Mon, 32 Jan 2021 12:00:00 GMT", std::nullopt},
                      DateCase{"Mon, 01 Jan 1600 12:00:00 GMT", std::nullopt},
                      DateCase{"Mon, 01 Jan 2021 24:00:00 GMT", std::nullopt},
                      DateCase{"Mon, 01 Jan 2021", std::nullopt},
                      DateCase{"Mon, 01 Foo 2021 10:00:00", std::nullopt},
                      DateCase{"", std::nullopt}));

}  // namespace
