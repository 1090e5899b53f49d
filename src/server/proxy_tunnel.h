#pragma once
// The tunnel to an https update host through a proxy: CONNECT host:port, the
// proxy's answer read with the response parser and the client's time and
// size limits, a 407 answered as far as we can, and then the proxy
// connection itself is the tunnel that TLS runs over.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/http_response_parser.h"
#include "server/proxy_auth.h"
#include "server/socket.h"
#include "server/transfer_limits.h"
#include "server/url.h"

namespace http {

// "CONNECT host:port HTTP/1.1", Host, User-Agent and, when there is one,
// Proxy-Authorization; each line ended by CR LF, then an empty line.
std::string BuildConnectRequest(const Url& location, const std::string& userAgent,
                                const std::string& proxyAuthorization);

struct TunnelSettings {
  std::string userAgent;
  TransferLimitSettings limits;  // for each answer of the proxy, from its request on
  int sendTimeoutMs = -1;
  size_t maxFailureBody = 0;  // the most of a failure's body kept
};

// Opens the tunnel to location over a connection from connectToProxy (called
// again when the proxy closes one between the rounds of its
// authentication). lastHead receives each answer's head. Raises
// EIdHTTPProtocolException for an answer other than 2xx that cannot be
// answered, and the client's other failures.
std::unique_ptr<net::Stream> OpenTunnel(const std::function<std::unique_ptr<net::Stream>()>& connectToProxy,
                                        const Url& location, const TunnelSettings& settings,
                                        ProxyAuthenticator& authenticator, ResponseHead& lastHead);

}  // namespace http
