// Which proxy the settings name and which hosts bypass it: the proxy
// variables as curl reads them, the Windows proxy and bypass lists, and the
// answer to a proxy's authentication.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server/proxy_auth.h"
#include "server/proxy_rules.h"

namespace {

struct MatchCase {
  const char* list;
  const char* host;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) { *out << '"' << c.list << "\" / " << c.host; }

class NoProxy : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NoProxy, MatchesAsCurlDoes) {
  EXPECT_EQ(http::NoProxyMatches(GetParam().list, GetParam().host), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoProxy,
    ::testing::Values(MatchCase{"", "update.example", false}, MatchCase{"*", "update.example", true},
                      MatchCase{"update.example", "update.example", true},
                      MatchCase{"example", "update.example", true},
                      MatchCase{".example", "update.example", true},
                      MatchCase{"Example", "UPDATE.example", true},
                      MatchCase{"date.example", "update.example", false},
                      MatchCase{"other.example, update.example", "update.example", true},
                      MatchCase{"other.example update.example", "update.example", true},
                      MatchCase{"update.example", "example", false},
                      MatchCase{"127.0.0.1", "127.0.0.1", true}, MatchCase{"*.example", "update.example", false}));

class Bypass : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Bypass, MatchesAsWindowsDoes) {
  EXPECT_EQ(http::WindowsBypassMatches(GetParam().list, GetParam().host), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bypass,
    ::testing::Values(MatchCase{"", "update.example", false}, MatchCase{"<local>", "localhost", true},
                      MatchCase{"<local>", "update.example", false}, MatchCase{"<LOCAL>", "intranet", true},
                      MatchCase{"*.example", "update.example", true}, MatchCase{"*.example", "example", false},
                      MatchCase{"update.*", "update.example", true}, MatchCase{"*", "anything", true},
                      MatchCase{"127.0.0.*", "127.0.0.1", true}, MatchCase{"10.*;<local>", "127.0.0.1", false},
                      MatchCase{"a.example; UPDATE.example", "update.example", true},
                      MatchCase{"http://update.example", "update.example", true},
                      MatchCase{"pdate.example", "update.example", false}));

struct SelectCase {
  const char* list;
  bool secure;
  const char* entry;
};

void PrintTo(const SelectCase& c, std::ostream* out) { *out << '"' << c.list << "\" " << c.secure; }

class WindowsProxyList : public ::testing::TestWithParam<SelectCase> {};

TEST_P(WindowsProxyList, GivesTheEntryForTheScheme) {
  EXPECT_EQ(http::SelectWindowsProxy(GetParam().list, GetParam().secure), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsProxyList,
                         ::testing::Values(SelectCase{"proxy:8080", false, "proxy:8080"},
                                           SelectCase{"proxy:8080", true, "proxy:8080"},
                                           SelectCase{"http=p1:80;https=p2:443", false, "p1:80"},
                                           SelectCase{"http=p1:80;https=p2:443", true, "p2:443"},
                                           SelectCase{"HTTPS=p2:443 http=p1:80", true, "p2:443"},
                                           SelectCase{"http=p1:80", true, ""},
                                           SelectCase{"ftp=f:21;p3:3128", true, "p3:3128"}, SelectCase{"", false, ""}));

struct AddressCase {
  const char* text;
  bool valid;
  const char* host;
  uint16_t port;
  const char* credentials;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ProxyAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ProxyAddress, IsReadWithItsPortAndCredentials) {
  const AddressCase& c = GetParam();
  const auto proxy = http::ParseProxyAddress(c.text, 1080);
  ASSERT_EQ(proxy.has_value(), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(proxy->host, c.host);
  EXPECT_EQ(proxy->port, c.port);
  EXPECT_EQ(proxy->basicCredentials, c.credentials);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyAddress,
    ::testing::Values(AddressCase{"proxy.example", true, "proxy.example", 1080, ""},
                      AddressCase{"http://Proxy.Example:3128/", true, "proxy.example", 3128, ""},
                      AddressCase{"http://user:pa:ss@proxy:3128", true, "proxy", 3128, "user:pa:ss"},
                      AddressCase{"http://corp%5Cme:p%40ss%@proxy:8080", true, "proxy", 8080, "corp\\me:p@ss%"},
                      AddressCase{"socks5://proxy:1080", false, "", 0, ""},
                      AddressCase{"https://proxy:443", false, "", 0, ""}, AddressCase{"", false, "", 0, ""},
                      AddressCase{"proxy:99999", false, "", 0, ""}, AddressCase{"proxy:", false, "", 0, ""}));

TEST(Base64, RoundTripsEveryLengthModThree) {
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\x00\xff\x10\x80", 4)}) {
    EXPECT_EQ(http::Base64Decode(http::Base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(http::Base64Encode("user:pass"), "dXNlcjpwYXNz");
}

http::ResponseHead Challenge(std::vector<std::string> values) {
  http::ResponseHead head;
  head.statusCode = 407;
  for (auto& v : values) head.fields.push_back({"Proxy-Authenticate", v});
  return head;
}

// A logon that answers with numbered tokens and records what it was given.
class CountingLogon : public http::ProxyLogon {
 public:
  explicit CountingLogon(std::string* seen) : seen_(seen) {}
  std::string Step(const std::string& package, const std::string& host, const std::string& token) override {
    *seen_ += package + "@" + host + "<" + token + ">;";
    std::string answer = "t";
    answer += std::to_string(++steps_);
    return answer;
  }

 private:
  std::string* seen_;
  int steps_ = 0;
};

TEST(ProxyAuthenticator, PrefersNegotiateAndCarriesItsTokensToTheEnd) {
  std::string seen;
  http::ProxyAuthenticator auth({"proxy", 3128, "user:pass"}, std::make_unique<CountingLogon>(&seen));
  EXPECT_EQ(auth.Answer(Challenge({"Basic realm=\"x\"", "NTLM", "Negotiate"})), "Negotiate dDE=");
  EXPECT_EQ(auth.Answer(Challenge({"Negotiate " + http::Base64Encode("server1")})), "Negotiate dDI=");
  EXPECT_EQ(seen, "Negotiate@proxy<>;Negotiate@proxy<server1>;");
  EXPECT_FALSE(auth.EveryRequest());
  // Refused after the last token: no Basic fallback within the same exchange.
  EXPECT_EQ(auth.Answer(Challenge({"Negotiate", "Basic realm=\"x\""})), "");
}

TEST(ProxyAuthenticator, BasicOnlyWithCredentialsAndOnlyOnce) {
  http::ProxyAuthenticator none({"proxy", 3128, ""}, nullptr);
  EXPECT_EQ(none.Answer(Challenge({"Basic realm=\"x\"", "NTLM"})), "");
  http::ProxyAuthenticator basic({"proxy", 3128, "user:pass"}, nullptr);
  EXPECT_EQ(basic.Answer(Challenge({"NTLM", "Basic realm=\"x\""})), "Basic dXNlcjpwYXNz");
  EXPECT_TRUE(basic.EveryRequest());
  EXPECT_EQ(basic.Answer(Challenge({"Basic realm=\"x\""})), "");  // wrong credentials: the 407 stands
}

}  // namespace
