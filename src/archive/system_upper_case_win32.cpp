// Windows' own table: the invariant locale's upper case by the file
// system's rules (LCMapStringEx without linguistic casing).
#include "archive/system_upper_case.h"
#include "framework/win32/win32_api.h"

namespace archive {

namespace {

bool MapToUpper(const wchar_t* from, size_t count, wchar_t* to) {
  const int n = static_cast<int>(count);
  return ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, from, n, to, n, nullptr, nullptr, 0) == n;
}

}  // namespace

String SystemUpperCase(const String& text) {
  String upper = text;
  if (text.empty() || MapToUpper(text.data(), text.size(), upper.data())) return upper;
  // Text the system refuses as a whole (a lone surrogate): one character at
  // a time, keeping those it refuses.
  for (size_t i = 0; i < text.size(); ++i) {
    if (!MapToUpper(&text[i], 1, &upper[i])) upper[i] = text[i];
  }
  return upper;
}

}  // namespace archive
