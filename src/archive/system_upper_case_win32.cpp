// Windows' own table: the invariant locale's upper case by the file
// system's rules (LCMapStringEx without linguistic casing).
#include "archive/system_upper_case.h"
#include "framework/win32/win32_api.h"

namespace archive {

String SystemUpperCase(const String& text) {
  if (text.empty()) return text;
  String upper(text.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(text.size())) return text;
  return upper;
}

}  // namespace archive
