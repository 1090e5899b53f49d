// The C library's Unicode table (the locale C.UTF-8), which follows the
// Unicode character database; ASCII only where that locale is missing.
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "archive/system_upper_case.h"

namespace archive {

String SystemUpperCase(const String& text) {
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  String upper = text;
  for (wchar_t& c : upper) {
    const auto wide = static_cast<wint_t>(c);
    c = static_cast<wchar_t>(unicode != static_cast<locale_t>(nullptr) ? ::towupper_l(wide, unicode)
                                                                         : std::towupper(wide));
  }
  return upper;
}

}  // namespace archive
