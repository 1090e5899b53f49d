#pragma once
// The logged-on user's own credentials for a proxy that asks for Negotiate
// or NTLM, without a prompt: on Windows through SSPI, natively none.
#include <memory>
#include <string>

namespace http {

class ProxyLogon {
 public:
  virtual ~ProxyLogon() = default;
  // The next token of the exchange for package ("Negotiate" or "NTLM") with
  // the proxy proxyHost, given the proxy's last token (empty to begin).
  // Empty when the logon cannot go on.
  virtual std::string Step(const std::string& package, const std::string& proxyHost, const std::string& proxyToken) = 0;
};

// None where the platform has no logon of its own.
std::unique_ptr<ProxyLogon> OpenProxyLogon();

}  // namespace http
