// Natively no network proxy script exists: the proxy comes from the proxy
// variables alone.
#include "server/proxy_script.h"

namespace http {

ProxyScriptResult RunProxyScriptApart(const std::wstring&, bool, const std::wstring&, int) { return {}; }

bool StartedForProxyScript() { return false; }

int AnswerProxyScript() { return 0; }

}  // namespace http
