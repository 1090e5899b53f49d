#include "framework/sysutils.h"

#include <cstdint>
#include <string>

Exception::Exception(String message) : message_(std::move(message)), utf8_(StringToUtf8(message_)) {}

namespace {

bool IsSeparator(wchar_t c) {
  const auto code = static_cast<uint32_t>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

String CommandLineItem(const String& commandLine, int index) {
  const size_t n = commandLine.find(L'\0') == String::npos ? commandLine.size() : commandLine.find(L'\0');
  size_t p = 0;
  for (int item = 0;; ++item) {
    // Separators, and empty quoted arguments with the separators after them.
    for (;;) {
      while (p < n && IsSeparator(commandLine[p])) ++p;
      if (p + 1 < n && commandLine[p] == L'"' && commandLine[p + 1] == L'"') {
        p += 2;
      } else {
        break;
      }
    }
    if (p >= n) return String();
    String text;
    while (p < n && !IsSeparator(commandLine[p])) {
      if (commandLine[p] == L'"') {
        ++p;
        while (p < n && commandLine[p] != L'"') text.push_back(commandLine[p++]);
        if (p < n) ++p;
      } else {
        text.push_back(commandLine[p++]);
      }
    }
    if (item == index) return text;
  }
}

String ParamStr(int index) {
  if (index == 0) return ModuleFileName();
  return CommandLineItem(RawCommandLine(), index);
}
