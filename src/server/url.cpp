/*
 * Splits an http or https address into the TLS flag, a lower-case host, a port and a request
 * target, raising EIdException naming the whole address for anything it rejects.
 */
#include "server/url.h"

#include "framework/text.h"
#include "server/exceptions.h"

namespace http {

namespace {

[[noreturn]] void RaiseInvalidAddress(const String& address) {
  throw EIdException(L"Ungültige Adresse: " + address);
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string Url::HostHeader() const {
  const uint16_t schemePort = secure ? 443 : 80;
  // For example, https on port 8443 gives "host:8443", while https on 443 gives just "host".
  return port == schemePort ? host : host + ":" + std::to_string(port);
}

Url ParseUrl(const String& address) {
  const std::string ascii = ToAscii(address);
  auto startsWith = [&](std::string_view scheme) {
    return ascii.size() >= scheme.size() && EqualsAsciiNoCase(std::string_view(ascii).substr(0, scheme.size()), scheme);
  };
  Url url;
  size_t authorityStart = 0;
  if (startsWith("http://")) {
    authorityStart = 7;
  } else if (startsWith("https://")) {
    authorityStart = 8;
    url.secure = true;
    url.port = 443;
  } else {
    RaiseInvalidAddress(address);
  }
  size_t authorityEnd = ascii.find('/', authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = ascii.size();
  std::string authority = ascii.substr(authorityStart, authorityEnd - authorityStart);

  const size_t colon = authority.find(':');
  url.host = authority.substr(0, colon);
  // Lowering the case first lets upper-case letters pass; any other character, such as '@', '_' or
  // '[', rejects the address.
  for (char& c : url.host) {
    c = AsciiLower(c);
    if (!IsHostChar(c)) RaiseInvalidAddress(address);
  }
  if (url.host.empty()) RaiseInvalidAddress(address);
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // At most five digits keeps the value well inside unsigned before the range check, which
    // rejects "0" and "65536".
    if (port.empty() || port.size() > 5) RaiseInvalidAddress(address);
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') RaiseInvalidAddress(address);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) RaiseInvalidAddress(address);
    url.port = static_cast<uint16_t>(value);
  }
  url.target = authorityEnd < ascii.size() ? ascii.substr(authorityEnd) : "/";
  return url;
}

}  // namespace http
