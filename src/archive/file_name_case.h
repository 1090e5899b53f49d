#pragma once
// Letter case in file names, ignored as Windows ignores it: the one rule by
// which the unpacking and the publish command decide that two names are one
// file.
#include "framework/text.h"

namespace archive {

// The name with each character in its simple Unicode upper case, as
// Windows' file systems compare names: one character for one ("ß" stays
// "ß", never "SS"), by the locale-independent table ("i" is "I", never
// "İ"). Characters beyond the Basic Multilingual Plane stay as they are,
// and no other character takes an ASCII letter's upper case ("ı" is not
// "I", "ſ" not "S").
String FileNameCaseKey(const String& name);

// Whether `a` and `b` name one file when letter case is ignored.
bool SameFileName(const String& a, const String& b);

}  // namespace archive
