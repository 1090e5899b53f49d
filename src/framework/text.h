#pragma once
// Text as the application framework knows it: one wide string type, and the
// conversions to and from UTF-8 for the places that deal in bytes.
#include <string>
#include <string_view>

using String = std::wstring;

// Invalid sequences become U+FFFD; nothing is dropped silently.
String Utf8ToString(std::string_view bytes);
std::string StringToUtf8(const String& text);
// The text as 7-bit ASCII, as a request line carries it: each non-ASCII
// character (a surrogate pair counts as one) becomes "?".
std::string ToAscii(const String& text);

// Each byte becomes the character with the same number (ISO-8859-1).
String BytesToString(std::string_view bytes);

// Only A to Z are folded to a to z, every other character is kept: for the
// names and tokens that protocols and file formats compare without letter
// case, the same under every locale.
char AsciiLower(char c);
wchar_t AsciiLower(wchar_t c);
std::string AsciiLowered(std::string_view text);
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b);
