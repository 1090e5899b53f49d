/*
 * Converts entry-name bytes in the machine's OEM code page to wide text with two
 * MultiByteToWideChar calls, one to size the result and one to fill it.
 */
#include <climits>

#include "archive/oem_code_page.h"
#include "framework/win32/win32_api.h"

namespace archive {

String OemCodePageToString(std::string_view bytes) {
  // Empty input, or input longer than the API's int length, gives empty text.
  if (bytes.empty() || bytes.size() > INT_MAX) return String();
  const int inLength = static_cast<int>(bytes.size());
  const int outLength = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), inLength, nullptr, 0);
  if (outLength <= 0) return String();
  String out(static_cast<size_t>(outLength), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), inLength, out.data(), outLength);
  return out;
}

}  // namespace archive
