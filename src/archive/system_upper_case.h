#pragma once
// The platform's simple upper case of text, character by character, without
// regard to any language: the part of FileNameCaseKey that each platform
// has its own table for.
#include "framework/text.h"

namespace archive {

// `text` of the same length, each character mapped by itself; `text` as it
// is when the platform cannot map it.
String SystemUpperCase(const String& text);

}  // namespace archive
