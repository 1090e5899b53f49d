#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/sysutils.h"

namespace {

TFormatSettings WithSeparator(wchar_t c) {
  TFormatSettings s;
  s.DecimalSeparator = c;
  return s;
}

}  // namespace

TEST(NumberReading, ValidTexts) {
  const struct {
    const wchar_t* text;
    wchar_t separator;
    long double value;
  } cases[] = {
      {L"1.5", L'.', 1.5L},
      {L"1,5", L',', 1.5L},
      {L"1.50", L'.', 1.5L},
      {L"  1.5  ", L'.', 1.5L},
      {L"+1.5", L'.', 1.5L},
      {L"-1.5", L'.', -1.5L},
      {L"1.", L'.', 1.0L},
      {L".5", L'.', 0.5L},
      {L".", L'.', 0.0L},  // the separator alone counts as a number
      {L"-.", L'.', 0.0L},
      {L"15", L'.', 15.0L},
      {L"1.5E2", L'.', 150.0L},
      {L"1.5e-1", L'.', 0.15L},
      {L"1.5E+2", L'.', 150.0L},
      {L"1.5E", L'.', 1.5L},   // no exponent digits: exponent 0
      {L"1.5e-", L'.', 1.5L},
      {L" 2e3 ", L'.', 2000.0L},
      {L"1.10", L'.', 1.1L},
      {L"1e-99999999", L'.', 0.0L},  // underflows to zero
      {L"00001.5000", L'.', 1.5L},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToFloat(c.text, WithSeparator(c.separator)), c.value) << StringToUtf8(c.text);
  }
}

// Whether long double has more precision than double here; valgrind, for
// one, computes x87 arithmetic with double's 53 bits.
bool ExtendedPrecision() {
  volatile long double one = 1.0L;
  return one + LDBL_EPSILON != one && LDBL_MAX_EXP > DBL_MAX_EXP;
}

TEST(NumberReading, ExtendedPrecisionTellsCloseVersionsApart) {
  if (!ExtendedPrecision()) GTEST_SKIP() << "long double has no extended precision on this machine";
  const auto s = WithSeparator(L'.');
  // Equal as doubles, different with a 64-bit significand.
  EXPECT_LT(StrToFloat(L"1.0000000000000000001", s), StrToFloat(L"1.0000000000000000002", s));
  EXPECT_EQ(StrToFloat(L"1.5", s), StrToFloat(L"1.50", s));
  // Decimal numbers, not dotted sequences: 1.10 is less than 1.9.
  EXPECT_LT(StrToFloat(L"1.10", s), StrToFloat(L"1.9", s));
  EXPECT_GT(StrToFloat(L"1e4932", s), 0.0L);  // still within extended range
}

TEST(NumberReading, InvalidTextsRaiseWithTheWholeTextInTheMessage) {
  const struct {
    String text;
    wchar_t separator;
    bool beyondExtendedRange = false;
  } cases[] = {
      {L"", L'.'},
      {L"   ", L'.'},
      {L"1.2.3", L'.'},
      {L"1.5\r\n", L'.'},
      {L"1.5\n", L'.'},
      {L"\xFEFF" L"1.5", L'.'},  // byte-order mark
      {L"\x00EF\x00BB\x00BF" L"1.5", L'.'},  // a UTF-8 byte-order mark read one character per byte
      {L"1,000.5", L'.'},
      {L"1.5", L','},
      {L"1,5", L'.'},
      {L"\t1.5", L'.'},
      {L"1.5\t", L'.'},
      {L"v1.5", L'.'},
      {L"1.5a", L'.'},
      {L"+", L'.'},
      {L"-", L'.'},
      {L"E5", L'.'},
      {L"+-1", L'.'},
      {L"- 1", L'.'},
      {L"1 5", L'.'},
      {L"1.5E2.0", L'.'},
      {L"1e99999", L'.', true},   // too large for extended precision
      {L"1e5000", L'.', true},
      {L"\x00A0" L"1.5", L'.'},  // a no-break space is no space
      {L"١", L'.'},  // only ASCII digits
  };
  for (const auto& c : cases) {
    if (c.beyondExtendedRange && !ExtendedPrecision()) continue;
    try {
      StrToFloat(c.text, WithSeparator(c.separator));
      ADD_FAILURE() << "accepted: " << StringToUtf8(c.text);
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), L"'" + c.text + L"' ist kein gültiger Gleitkommawert");
    }
  }
}

TEST(NumberReading, UsesTheProcessWideDecimalSeparator) {
  const wchar_t saved = FormatSettings.DecimalSeparator;
  FormatSettings.DecimalSeparator = L',';
  EXPECT_EQ(StrToFloat(L"1,5"), 1.5L);
  EXPECT_THROW(StrToFloat(L"1.5"), EConvertError);
  FormatSettings.DecimalSeparator = saved;
}

namespace {

// The reading as it was before it reduced the digits itself: the whole
// number handed to the runtime library's conversion. Slow with MinGW for
// long texts, exact everywhere; the reference for the reduced reading.
std::optional<long double> ReadWhole(const String& text, wchar_t separator) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == L' ') ++i;
  std::string number;
  if (i < n && (text[i] == L'+' || text[i] == L'-')) {
    if (text[i] == L'-') number.push_back('-');
    ++i;
  }
  number.push_back('0');
  bool separatorSeen = false;
  bool mantissaSeen = false;
  for (; i < n; ++i, mantissaSeen = true) {
    if (text[i] >= L'0' && text[i] <= L'9') number.push_back(static_cast<char>(text[i]));
    else if (text[i] == separator && !separatorSeen) separatorSeen = true, number.push_back('.');
    else break;
  }
  if (!mantissaSeen) return std::nullopt;
  if (number.back() == '.') number.push_back('0');
  if (i < n && (text[i] == L'E' || text[i] == L'e')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long exponent = 0;
    for (; i < n && text[i] >= L'0' && text[i] <= L'9'; ++i) {
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - L'0');
    }
    number += "e" + std::to_string(negative ? -exponent : exponent);
  }
  while (i < n && text[i] == L' ') ++i;
  if (i != n) return std::nullopt;
  char* end = nullptr;
  const long double value = std::strtold(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long double> Read(const String& text, wchar_t separator = L'.') {
  try {
    return StrToFloat(text, WithSeparator(separator));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

std::string Show(const std::optional<long double>& v) {
  if (!v) return "invalid";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%La", *v);
  return buffer;
}

void ExpectReadsAsWhole(const String& text, wchar_t separator = L'.') {
  const auto got = Read(text, separator);
  const auto want = ReadWhole(text, separator);
  const bool same = got.has_value() == want.has_value() &&
                    (!got || (*got == *want && std::signbit(*got) == std::signbit(*want)));
  EXPECT_TRUE(same) << Show(got) << " instead of " << Show(want) << " for " << text.size()
                    << " characters beginning " << StringToUtf8(text.substr(0, 40));
}

// The exact decimal digits of m * 2^e (no trailing zeros cut), with the
// position of the decimal point counted from the left.
struct Decimal {
  std::string digits;
  long point;
};

Decimal ExactBinary(unsigned __int128 m, int e) {
  std::vector<uint32_t> limbs;
  for (; m != 0; m /= 1000000000u) limbs.push_back(static_cast<uint32_t>(m % 1000000000u));
  const uint32_t factor = e >= 0 ? 2 : 5;
  for (int k = 0; k < (e >= 0 ? e : -e); ++k) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t v = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
  }
  std::string digits;
  for (size_t k = limbs.size(); k-- > 0;) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(limbs[k]));
    digits += buffer;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  // m * 5^-e * 10^e: the point stands -e digits from the right.
  return {digits, e >= 0 ? static_cast<long>(digits.size()) : static_cast<long>(digits.size()) + e};
}

String Written(const Decimal& d, const std::string& after = {}) {
  const std::string s = "0." + d.digits + after + "e" + std::to_string(d.point);
  return String(s.begin(), s.end());
}

}  // namespace

// Halfway points between neighbouring extended values written out in all
// their digits (up to 11,515 of them), exactly, a hair above (a nonzero
// digit far beyond the digits kept) and a hair below: each rounds as the
// whole number does.
TEST(NumberReading, LongTextsRoundExactlyAsTheWholeNumber) {
  if (!ExtendedPrecision()) GTEST_SKIP() << "long double has no extended precision on this machine";
  const std::string farBeyond = std::string(13000, '0') + "1";
  using u128 = unsigned __int128;
  const u128 two64 = u128{1} << 64;
  // Odd multiples of half a unit in the last place: m * 2^e.
  const struct {
    u128 m;
    int e;
  } halfways[] = {
      {two64 + 1, -64},         // 1 + 2^-64: between 1 and the next value; the even one is 1
      {two64 + 3, -64},         // here the even neighbour is the upper one
      {1, -16446},              // half the smallest subnormal
      {3, -16446},              // between the first two subnormals
      {two64 - 1, -16446},      // between the largest subnormal and the smallest normal value
      {2 * two64 - 1, -16446},  // the longest of all: 11,515 digits
      {2 * two64 - 1, 16319},   // above the largest value: the tie rounds to infinity
  };
  for (const auto& h : halfways) {
    const Decimal tie = ExactBinary(h.m, h.e);
    ExpectReadsAsWhole(Written(tie));
    ExpectReadsAsWhole(Written(tie, farBeyond));
    Decimal below = tie;
    below.digits.back() = static_cast<char>(below.digits.back() - 1);
    ExpectReadsAsWhole(Written(below, std::string(13000, '9')));
    ExpectReadsAsWhole(L"-" + Written(tie, farBeyond));
  }
  // A nonzero digit after a long run of zeros counts where it stands.
  ExpectReadsAsWhole(L"1." + String(13000, L'0') + L"1");
  ExpectReadsAsWhole(L"1" + String(11990, L'0') + L"." + String(20, L'0') + L"1e-12000");
}

// Texts of every shape, many of them long: leading zeros, long digit runs,
// long exponents, signs, spaces and stray characters, read as before.
TEST(NumberReading, AnyTextReadsAsTheWholeNumber) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&](uint64_t bound) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state % bound;
  };
  const wchar_t pieces[] = L"0000000009991 .,eE+-x";
  for (int round = 0; round < 300; ++round) {
    String text;
    if (next(4) == 0) text.append(next(3), L' ');
    if (next(3) == 0) text.push_back(next(2) == 0 ? L'-' : L'+');
    text.append(next(2) == 0 ? next(15000) : next(30), L'0');
    const size_t digits = next(3) == 0 ? next(15000) : next(40);
    for (size_t k = 0; k < digits; ++k) {
      text.push_back(next(20) == 0 ? pieces[next(sizeof pieces / sizeof pieces[0] - 1)] : static_cast<wchar_t>(L'0' + next(10)));
    }
    if (next(2) == 0) {
      text.push_back(next(2) == 0 ? L'e' : L'E');
      if (next(2) == 0) text.push_back(next(2) == 0 ? L'-' : L'+');
      text.append(next(4) == 0 ? next(20000) : 0, L'0');
      for (size_t k = next(9); k > 0; --k) text.push_back(static_cast<wchar_t>(L'0' + next(10)));
    }
    if (next(4) == 0) text.append(next(3), L' ');
    ExpectReadsAsWhole(text, next(4) == 0 ? L',' : L'.');
  }
}

// The longest texts the client takes, and more than a command line holds:
// each is read in one pass.
TEST(NumberReading, SixteenMebibytesOfDigitsZerosOrExponent) {
  const size_t n = 16u << 20;
  const String ones = L"1." + String(n, L'1');
  EXPECT_EQ(Read(ones), Read(L"1.11111111111111111111111111111111111111111"));
  EXPECT_EQ(Read(L"0." + String(n, L'0') + L"1"), 0.0L);  // far below the smallest subnormal
  EXPECT_EQ(Read(String(n, L'0') + L"1.5"), 1.5L);
  EXPECT_EQ(Read(L"1." + String(n, L'0') + L"1e-1"), 0.1L);
  EXPECT_EQ(Read(L"1e" + String(n, L'0') + L"5"), 1e5L);
  EXPECT_EQ(Read(L"1e-" + String(n, L'9')), 0.0L);
  if (ExtendedPrecision()) {
    EXPECT_EQ(Read(L"1e" + String(n, L'9')), std::nullopt);  // too large for extended precision
  }
  EXPECT_EQ(Read(ones + L"x"), std::nullopt);
}
