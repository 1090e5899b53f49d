// The name matching of the process sweep, shared by every platform.
#include "host/host_application.h"

#include <string_view>

#include "framework/text.h"

namespace {

// Names are equal in the comparison form, where only a to z are folded (to
// A to Z, which tells the same pairs apart as folding the other way): the
// sweep must not call two names equal that the host application's
// installation could tell apart, whatever the locale.
bool EqualInComparisonForm(std::wstring_view a, std::wstring_view b) { return EqualsAsciiNoCase(a, b); }

std::wstring_view FileNamePart(std::wstring_view path) {
  const size_t separator = path.find_last_of(L"\\:");
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

bool ExeNameMatches(const String& exeFile, const String& nameToMatch) {
  std::wstring_view name(exeFile);
  name = name.substr(0, name.find(L'\0'));
  return EqualInComparisonForm(FileNamePart(name), nameToMatch) ||
         EqualInComparisonForm(name, nameToMatch);
}
