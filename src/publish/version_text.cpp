/*
 * Checks a release's version text the way the updater uses it: first for characters that would
 * break its unencoded request line, then whether the whole text reads as one decimal number.
 * ReadAsUpdaterDoes takes its decimal separator from the text itself through DecimalSeparatorIn,
 * so "1,5" is read with ',' as the separator. VersionTextProblems calls it only after the
 * character checks pass. FormatValue writes a value back with the same separator for messages.
 */
#include "publish/version_text.h"

#include <cstdio>

#include "framework/sysutils.h"

namespace publish {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

// Returns the first '.' or ',' only. Any later separators are ignored here; VersionTextProblems
// counts them.
wchar_t DecimalSeparatorIn(const String& text) {
  for (const wchar_t c : text) {
    if (c == L'.' || c == L',') return c;
  }
  return 0;
}

std::optional<long double> ReadAsUpdaterDoes(const String& text) {
  TFormatSettings settings;
  const wchar_t separator = DecimalSeparatorIn(text);
  // A text with no separator still gets '.', so a whole number such as "12" reads the same either
  // way.
  settings.DecimalSeparator = separator != 0 ? separator : L'.';
  try {
    // An EConvertError from StrToFloat is how an unreadable text becomes nullopt.
    return StrToFloat(text, settings);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

std::vector<String> VersionTextProblems(const String& text) {
  std::vector<String> problems;
  if (text.empty()) {
    problems.push_back(L"the version text is empty");
    return problems;
  }
  // The updater puts the text unencoded into its request line
  // "GET /qx/<version>/update.zip HTTP/1.1".
  bool blank = false;
  bool control = false;
  bool nonAscii = false;
  for (const wchar_t c : text) {
    blank |= c == L' ';
    control |= c < 32 || c == 127;
    nonAscii |= c > 127;
  }
  if (blank) {
    problems.push_back(L"it holds a blank: the updater sends it unencoded in its request line, which the update "
                       L"host then answers with 400 Bad Request");
  }
  if (control) {
    problems.push_back(L"it holds a control character (tab, line break, ...): the updater cannot read it as a "
                       L"number, and it breaks the request line");
  }
  if (nonAscii) {
    problems.push_back(L"it holds a character beyond ASCII, which the updater cannot send in its request line");
  }
  size_t separators = 0;
  bool digit = false;
  for (const wchar_t c : text) {
    separators += (c == L'.' || c == L',') ? 1 : 0;
    digit |= IsDigit(c);
  }
  if (separators > 1) {
    problems.push_back(L"it holds more than one decimal separator: versions are decimal numbers, not dotted "
                       L"sequences, and every updater would show the error report");
  } else if (!blank && !control && !nonAscii && (!digit || !ReadAsUpdaterDoes(text))) {
    problems.push_back(L"it is no decimal number as the updater reads it (digits with at most one \".\" or "
                       L"\",\"), and every updater would show the error report");
  }
  return problems;
}

String FormatValue(long double value, wchar_t separator) {
  char buffer[64];
  // %.15Lg keeps at most 15 significant digits and drops trailing zeros. For example, 2.0 becomes
  // "2" and 1.50 becomes "1.5".
  std::snprintf(buffer, sizeof buffer, "%.15Lg", value);
  String out = Utf8ToString(buffer);
  for (wchar_t& c : out) {
    // A zero separator leaves '.' as it is.
    if (c == L'.') c = separator != 0 ? separator : L'.';
  }
  return out;
}

}  // namespace publish
