/*
 * Pure text rules for proxy settings: ParseProxyAddress reads one proxy entry, NoProxyMatches and
 * WindowsBypassMatches decide whether a host skips the proxy, and SelectWindowsProxy picks a
 * Windows list's entry for the scheme. Hosts and patterns are compared in ASCII lower case, and no
 * function keeps state.
 */
#include "server/proxy_rules.h"

#include <vector>

#include "framework/text.h"

namespace http {

namespace {

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs of separators give no empty parts: "a;;b" gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "*" stands for any run of characters; both sides in lower case.
bool WildcardMatches(std::string_view pattern, std::string_view text) {
  // starP and starT mark the last '*' and where it began in text; on a mismatch the star takes one
  // more character. Example: "*.corp" against "a.corp" fails at 'a', the star absorbs it, and
  // ".corp" matches.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Six or more digits are refused before they could overflow value.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Credentials in an address are percent-encoded ("user%40corp"); a "%" not
// followed by two hexadecimal digits stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%41" becomes 'A', while "a%4" keeps its '%'.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<Proxy> ParseProxyAddress(std::string_view text, uint16_t defaultPort) {
  const size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string_view::npos) {
    if (Lower(text.substr(0, schemeEnd)) != "http") return std::nullopt;
    text.remove_prefix(schemeEnd + 3);
  }
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  Proxy proxy;
  // The last '@' ends the credentials, so a password holding a raw '@' stays whole.
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    proxy.basicCredentials = PercentDecoded(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  const size_t colon = text.find(':');
  proxy.host = Lower(text.substr(0, colon));
  if (proxy.host.empty() || proxy.host.find_first_of("/?#[] ") != std::string::npos) return std::nullopt;
  proxy.port = defaultPort;
  if (colon != std::string_view::npos) {
    const auto port = ParsePort(text.substr(colon + 1));
    // A bad or empty port, as in "proxy:", fails the whole address instead of taking defaultPort.
    if (!port) return std::nullopt;
    proxy.port = *port;
  }
  return proxy;
}

bool NoProxyMatches(std::string_view noProxy, std::string_view host) {
  const std::string name = Lower(host);
  for (std::string_view entry : Split(noProxy, ", \t")) {
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    const std::string pattern = Lower(entry);
    if (pattern.empty()) continue;
    // The dot keeps "corp.com" from matching "mycorp.com" while "a.corp.com" matches.
    if (name == pattern || EndsWith(name, "." + pattern)) return true;
  }
  return false;
}

std::string SelectWindowsProxy(std::string_view list, bool secure) {
  const std::string_view wanted = secure ? "https" : "http";
  std::string plain;
  for (std::string_view entry : Split(list, "; \t")) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // Only the first entry without a scheme is kept, as the fallback.
      if (plain.empty()) plain = std::string(entry);
    } else if (Lower(entry.substr(0, equals)) == wanted) {
      return std::string(entry.substr(equals + 1));
    }
  }
  return plain;
}

bool WindowsBypassMatches(std::string_view list, std::string_view host) {
  const std::string name = Lower(host);
  for (std::string_view entry : Split(list, ";, \t")) {
    const std::string pattern = Lower(entry);
    if (pattern == "<local>") {
      // A dotted host is still checked against the other entries.
      if (name.find('.') == std::string::npos) return true;
      continue;
    }
    const size_t schemeEnd = pattern.find("://");
    const std::string bare = schemeEnd == std::string::npos ? pattern : pattern.substr(schemeEnd + 3);
    if (WildcardMatches(bare, name)) return true;
  }
  return false;
}

}  // namespace http
