#include "archive/entry_names.h"

#include <array>

#include "archive/oem_code_page.h"
#include "archive/zip_records.h"
#include "framework/text.h"

namespace archive {

namespace {

// The digits of serial and parallel port names: 0 to 9, and the superscript
// digits one to three (U+00B9, U+00B2, U+00B3), which Windows also reads as
// port numbers.
bool IsPortDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

// Windows opens these devices whatever directory and extension the name has.
bool IsReservedDeviceName(const String& component) {
  std::wstring_view base(component);
  base = base.substr(0, base.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 6> kFixed = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const auto name : kFixed) {
    if (EqualsAsciiNoCase(base, name)) return true;
  }
  if (base.size() == 4 && IsPortDigit(base[3])) {
    const auto prefix = base.substr(0, 3);
    return EqualsAsciiNoCase(prefix, L"COM") || EqualsAsciiNoCase(prefix, L"LPT");
  }
  return false;
}

bool OnlyDotsAndSpaces(const String& component) {
  return component.find_first_not_of(L". ") == String::npos;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07u, min = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

String DecodeEntryName(std::string_view bytes, uint16_t flags) {
  bytes = bytes.substr(0, bytes.find('\0'));
  if ((flags & zip::kFlagUtf8Name) != 0 || IsValidUtf8(bytes)) return Utf8ToString(bytes);
  return OemCodePageToString(bytes);
}

String TargetFileName(const String& entryName) {
  const size_t cut = entryName.find_last_of(L"/\\:");
  String component = cut == String::npos ? entryName : entryName.substr(cut + 1);
  if (OnlyDotsAndSpaces(component)) return String();
  // Windows opens "update.exe. " as "update.exe": the name is the one the
  // file system gets, so that every check meets the file that is written.
  component.erase(component.find_last_not_of(L". ") + 1);
  if (IsReservedDeviceName(component)) return String();
  return component;
}

}  // namespace archive
