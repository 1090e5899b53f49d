#pragma once
// The answer to a proxy's 407: Negotiate or NTLM with the user's logon where
// the platform has one, Basic only with credentials the proxy's address
// carries. Tokens travel in Base64 in Proxy-Authenticate and
// Proxy-Authorization.
#include <memory>
#include <string>
#include <string_view>

#include "server/http_response_parser.h"
#include "server/proxy.h"
#include "server/proxy_logon.h"

namespace http {

class ProxyAuthenticator {
 public:
  ProxyAuthenticator(Proxy proxy, std::unique_ptr<ProxyLogon> logon);

  // The Proxy-Authorization value that answers this 407, or empty when it
  // cannot be answered (no scheme we can take, or the proxy refused ours).
  std::string Answer(const ResponseHead& challenge);
  // Whether the answer must go with every request (Basic), not only until
  // the connection is authenticated.
  bool EveryRequest() const { return scheme_ == "Basic"; }
  // The proxy took our answer: a later 407 (on a new connection) begins anew.
  void Succeeded();

 private:
  Proxy proxy_;
  std::unique_ptr<ProxyLogon> logon_;
  std::string scheme_;  // the scheme of our last answer
  int rounds_ = 0;
};

std::string Base64Encode(std::string_view bytes);
// Empty for text that is not Base64.
std::string Base64Decode(std::string_view text);

}  // namespace http
