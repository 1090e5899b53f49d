// The proxy Windows would use for the update location, found with WinHTTP's
// proxy functions (its HTTP stack is not used): the user's settings first,
// an auto-config script or auto-detection (WPAD) before the manual proxy,
// then the machine's WinHTTP default. An auto-config that fails, or runs
// past the connect limit, leaves the manual settings, and without them a
// direct connection, as Windows does.
#include <windows.h>
#include <winhttp.h>

#include "framework/scoped_handle.h"
#include "server/proxy.h"
#include "server/proxy_rules.h"
#include "server/proxy_script.h"

namespace http {

namespace {

// A string WinHTTP hands over; given back with GlobalFree.
struct WinHttpTextTraits {
  using Type = LPWSTR;
  static Type None() { return nullptr; }
  static bool Close(Type text) { return GlobalFree(text) == nullptr; }
};
using OwnedText = handles::ScopedHandle<WinHttpTextTraits>;

std::string Narrow(LPCWSTR text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring LocationUrl(const Url& location) {
  return Wide(std::string(location.secure ? "https://" : "http://") + location.HostHeader() + location.target);
}

// The proxy a list names for the location, unless its bypass list matches.
std::optional<Proxy> Choose(LPCWSTR list, LPCWSTR bypass, const Url& location) {
  if (list == nullptr || WindowsBypassMatches(Narrow(bypass), location.host)) return std::nullopt;
  const std::string entry = SelectWindowsProxy(Narrow(list), location.secure);
  if (entry.empty()) return std::nullopt;
  auto proxy = ParseProxyAddress(entry, 80);
  if (proxy) proxy->basicCredentials.clear();
  return proxy;
}

enum class AutoResult { kProxy, kDirect, kFailed };

// Runs the auto-config script (from autoConfigUrl, or found by WPAD), apart
// from the update and within timeoutMs.
AutoResult AutoProxy(LPCWSTR autoConfigUrl, bool autoDetect, const Url& location, int timeoutMs,
                     std::optional<Proxy>& proxy) {
  const ProxyScriptResult result =
      RunProxyScriptApart(autoConfigUrl != nullptr ? autoConfigUrl : L"", autoDetect, LocationUrl(location), timeoutMs);
  switch (result.answer) {
    case ScriptAnswer::kProxy:
      proxy = Choose(result.proxyList.c_str(), result.bypassList.c_str(), location);
      return AutoResult::kProxy;
    case ScriptAnswer::kDirect:
      return AutoResult::kDirect;
    case ScriptAnswer::kFailed:
      break;
  }
  return AutoResult::kFailed;
}

}  // namespace

std::optional<Proxy> FindProxy(const Url& location, int timeoutMs) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    const OwnedText autoConfig(user.lpszAutoConfigUrl), list(user.lpszProxy), bypass(user.lpszProxyBypass);
    if (user.fAutoDetect || autoConfig) {
      std::optional<Proxy> proxy;
      if (AutoProxy(autoConfig.get(), user.fAutoDetect != FALSE, location, timeoutMs, proxy) != AutoResult::kFailed) {
        return proxy;
      }
    }
    if (list) return Choose(list.get(), bypass.get(), location);
  }
  WINHTTP_PROXY_INFO machine{};
  if (WinHttpGetDefaultProxyConfiguration(&machine)) {
    const OwnedText list(machine.lpszProxy), bypass(machine.lpszProxyBypass);
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) return Choose(list.get(), bypass.get(), location);
  }
  return std::nullopt;
}

}  // namespace http
