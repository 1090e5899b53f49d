#pragma once
// The version text of a release as the updater will use it: unchanged in
// its request line, and read whole as a decimal number.
#include <optional>
#include <vector>

#include "framework/text.h"

namespace publish {

// Why the updater could not use `text` as the newest version; empty when it can.
std::vector<String> VersionTextProblems(const String& text);

// The decimal separator the text holds ('.' or ','); 0 when it holds none.
wchar_t DecimalSeparatorIn(const String& text);

// The value as the updater reads it on a machine whose regional settings use
// the separator the text holds; nullopt when no such machine reads it.
std::optional<long double> ReadAsUpdaterDoes(const String& text);

// The value in plain digits with the given separator, for messages.
String FormatValue(long double value, wchar_t separator);

}  // namespace publish
