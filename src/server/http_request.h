#pragma once
// The bytes of a GET request as the HTTP client sends them.
#include <string>

#include "server/url.h"

namespace http {

struct RequestSettings {
  std::string accept;
  std::string userAgent;
  std::string protocolVersion;  // "1.1"
  std::string cookie;           // the Cookie header's value; none when empty
  // To a proxy: the target in absolute form ("http://host/qx/newest"), and
  // the answer to its authentication when there is one.
  bool absoluteForm = false;
  std::string proxyAuthorization;
  // A range request's Range and If-Range values; none when empty.
  std::string range;
  std::string ifRange;
};

// Request line, Host, Accept, Accept-Encoding: identity, User-Agent and, when
// there are, Range, If-Range, Proxy-Authorization and Cookie; each line ended
// by CR LF, then an empty line.
std::string BuildGetRequest(const Url& url, const RequestSettings& settings);

}  // namespace http
