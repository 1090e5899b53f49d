#pragma once
// An http or https address split into what the connection and the request
// line need.
#include <cstdint>
#include <string>

#include "framework/text.h"

namespace http {

struct Url {
  bool secure = false;     // https: TLS over the TCP connection
  std::string host;        // as written in the address, lower case
  uint16_t port = 80;      // 80 for http, 443 for https unless the address names one
  std::string target;      // the request target: everything after the host, "/" when empty
  std::string HostHeader() const;  // host, with ":port" unless the port is the scheme's own
};

// Splits "http://host[:port][/path]" or "https://host[:port][/path]". The target is taken unchanged, apart
// from non-ASCII characters, which become "?" (the request goes out as 7-bit
// ASCII). Raises EIdException for another scheme or a malformed host or port.
Url ParseUrl(const String& address);

using ::ToAscii;

}  // namespace http
