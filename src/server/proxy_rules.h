#pragma once
// How proxy settings are written and which hosts bypass the proxy: the
// proxy variables as curl reads them, and the Windows proxy list and bypass
// list. Pure text rules, the same on every platform.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/proxy.h"

namespace http {

// "[http://][user:password@]host[:port][/]" as a proxy; defaultPort when it
// names none; the credentials percent-decoded. None for an empty text, another scheme (socks, https) or a
// malformed host or port.
std::optional<Proxy> ParseProxyAddress(std::string_view text, uint16_t defaultPort);

// no_proxy as curl reads it: entries separated by commas or blanks; "*"
// alone matches every host; an entry matches the host itself and every name
// below it (a leading dot is ignored); letter case does not matter.
bool NoProxyMatches(std::string_view noProxy, std::string_view host);

// The entry of a Windows proxy list ("proxy:8080", or "http=p1:80;https=p2:443",
// separated by semicolons or blanks) for an http or an https location: the
// first entry for that scheme, else the first without a scheme; empty when
// none fits.
std::string SelectWindowsProxy(std::string_view list, bool secure);

// A Windows bypass list (entries separated by semicolons, commas or blanks):
// "*" wildcards, letter case ignored, an optional scheme in front, and
// "<local>" for every host name without a dot.
bool WindowsBypassMatches(std::string_view list, std::string_view host);

}  // namespace http
