// Natively the user has no logon that a proxy could take; only Basic with
// the credentials of the proxy variable is answered.
#include "server/proxy_logon.h"

namespace http {

std::unique_ptr<ProxyLogon> OpenProxyLogon() { return nullptr; }

}  // namespace http
