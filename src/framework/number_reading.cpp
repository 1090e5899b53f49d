// The number reading of version texts. The text is checked and reduced by us
// in one pass; the conversion of the runtime library then sees at most a few
// thousand digits and a small exponent. MinGW's strtold takes time that
// grows with the square of the digits it is given, so a text of a million
// digits would freeze the window for most of a minute.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/sysutils.h"

static_assert(LDBL_MANT_DIG == 64, "versions are read with extended precision (64-bit significand)");

namespace {

// Every point at which the rounding of an extended value changes (the
// midpoints between neighbours, down to half the smallest subnormal) has at
// most 11,515 significant decimal digits. A number cut after more digits
// than that, with one nonzero digit standing for everything cut off, lies
// strictly between the same two such points as the whole number, and so
// rounds to the same value.
constexpr size_t kSignificantDigits = 12'000;

// 0.1 * 10^kOverflowExponent is far above the largest extended value, and
// 10^-kOverflowExponent far below half the smallest subnormal: exponents
// beyond them give infinity or zero, whatever the digits.
constexpr int64_t kOverflowExponent = 6'000;

// The written exponent stops growing once it reaches a million: far beyond
// the extended range.
constexpr long kExponentSaturation = 1'000'000;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

[[noreturn]] void RaiseInvalidFloat(const String& text) {
  throw EConvertError(L"'" + text + L"' ist kein gültiger Gleitkommawert");
}

}  // namespace

long double StrToFloat(const String& text) { return StrToFloat(text, FormatSettings); }

long double StrToFloat(const String& text, const TFormatSettings& settings) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == L' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';

  // The digits, read as 0.<significant digits> * 10^pointPosition: leading
  // zeros only move the point, trailing zeros are dropped, and digits beyond
  // the significant ones only tell whether anything nonzero was cut off.
  std::string significant;
  size_t zerosPending = 0;  // zeros after the last nonzero digit kept or counted
  bool cutOffNonzero = false;
  bool anyNonzero = false;
  int64_t pointPosition = 0;  // digits before the separator, less the leading zeros
  bool separatorSeen = false;
  bool mantissaSeen = false;
  for (; i < n; ++i) {
    const wchar_t c = text[i];
    if (IsDigit(c)) {
      if (!separatorSeen) ++pointPosition;
      if (c == L'0') {
        if (anyNonzero) ++zerosPending;
        else --pointPosition;
      } else {
        anyNonzero = true;
        if (!cutOffNonzero && significant.size() + zerosPending < kSignificantDigits) {
          significant.append(zerosPending, '0');
          significant.push_back(static_cast<char>(c));
        } else if (!cutOffNonzero) {
          // Cut after exactly kSignificantDigits digits, so that the digit
          // standing for the rest comes after all of them.
          significant.append(kSignificantDigits - significant.size(), '0');
          cutOffNonzero = true;
        }
        zerosPending = 0;
      }
    } else if (c == settings.DecimalSeparator && !separatorSeen) {
      separatorSeen = true;
    } else {
      break;
    }
    mantissaSeen = true;
  }
  if (!mantissaSeen) RaiseInvalidFloat(text);

  long exponent = 0;
  if (i < n && (text[i] == L'E' || text[i] == L'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negativeExponent = text[i++] == L'-';
    for (; i < n && IsDigit(text[i]); ++i) {
      if (exponent < kExponentSaturation) exponent = exponent * 10 + (text[i] - L'0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  while (i < n && text[i] == L' ') ++i;
  if (i != n) RaiseInvalidFloat(text);

  std::string number = negative ? "-0" : "0";
  if (anyNonzero) {
    int64_t scale = pointPosition + exponent;
    if (scale > kOverflowExponent) scale = kOverflowExponent;
    if (scale < -kOverflowExponent) scale = -kOverflowExponent;
    number.push_back('.');
    number.append(significant);
    if (cutOffNonzero) number.push_back('1');
    number.push_back('e');
    number.append(std::to_string(scale));
  }
  char* end = nullptr;
  const long double value = std::strtold(number.c_str(), &end);
  if (end != number.c_str() + number.size() || std::isinf(value) || std::isnan(value)) {
    RaiseInvalidFloat(text);
  }
  return value;
}
