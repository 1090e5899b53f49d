/*
 * Builds a comparison key for file names: each character takes the system's upper case, one for
 * one, unless it lies outside the 16-bit table or is non-ASCII and would become ASCII;
 * SameFileName compares two names' keys.
 */
#include "archive/file_name_case.h"

#include <cstdint>

#include "archive/system_upper_case.h"

namespace archive {

namespace {

bool IsAscii(uint32_t c) { return c < 0x80; }

// Windows' table holds one 16-bit upper case for each 16-bit character.
bool IsInTable(uint32_t c) { return c <= 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF); }

wchar_t KeyCharacter(wchar_t original, wchar_t upper) {
  const auto from = static_cast<uint32_t>(original);
  const auto to = static_cast<uint32_t>(upper);
  if (!IsInTable(from) || !IsInTable(to)) return original;
  // Keeps "ı" (U+0131) from meeting "i" through the shared upper case "I".
  if (!IsAscii(from) && IsAscii(to)) return original;
  return upper;
}

}  // namespace

String FileNameCaseKey(const String& name) {
  const String upper = SystemUpperCase(name);
  // A length change breaks the one-for-one pairing, so the name itself serves as its key and only
  // exact matches compare equal.
  if (upper.size() != name.size()) return name;
  String key(name.size(), L'\0');
  for (size_t i = 0; i < name.size(); ++i) key[i] = KeyCharacter(name[i], upper[i]);
  return key;
}

bool SameFileName(const String& a, const String& b) {
  return a.size() == b.size() && FileNameCaseKey(a) == FileNameCaseKey(b);
}

}  // namespace archive
