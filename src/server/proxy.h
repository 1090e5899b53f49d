#pragma once
// The proxy through which the update location is reached, as the user's
// network settings name it: on Windows the system's proxy settings (the
// user's, with an auto-config script or auto-detection, then the machine's
// WinHTTP default), natively the proxy variables that curl reads.
#include <cstdint>
#include <optional>
#include <string>

#include "server/url.h"

namespace http {

struct Proxy {
  std::string host;
  uint16_t port = 80;
  // "user:password" for Basic, only from a native proxy variable.
  std::string basicCredentials;
};

// The proxy for location, or none for a direct connection. timeoutMs bounds
// fetching and running an auto-config script together; a script that fails
// or runs out of time counts as none. Never raises.
std::optional<Proxy> FindProxy(const Url& location, int timeoutMs);

}  // namespace http
