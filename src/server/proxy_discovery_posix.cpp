// The proxy variables as curl reads them: http_proxy only in lower case (the
// upper-case form can be set by a web server's CGI environment), the others
// in either form, lower case first; all_proxy when the scheme's own is unset.
#include <cstdlib>

#include "server/proxy.h"
#include "server/proxy_rules.h"

namespace http {

namespace {

std::string Variable(const char* lower, const char* upper) {
  if (const char* value = std::getenv(lower); value != nullptr && *value != '\0') return value;
  if (upper != nullptr) {
    if (const char* value = std::getenv(upper); value != nullptr && *value != '\0') return value;
  }
  return {};
}

// curl's default proxy port.
constexpr uint16_t kDefaultProxyPort = 1080;

}  // namespace

std::optional<Proxy> FindProxy(const Url& location, int timeoutMs) {
  (void)timeoutMs;
  if (NoProxyMatches(Variable("no_proxy", "NO_PROXY"), location.host)) return std::nullopt;
  std::string address = location.secure ? Variable("https_proxy", "HTTPS_PROXY") : Variable("http_proxy", nullptr);
  if (address.empty()) address = Variable("all_proxy", "ALL_PROXY");
  if (address.empty()) return std::nullopt;
  return ParseProxyAddress(address, kDefaultProxyPort);
}

}  // namespace http
