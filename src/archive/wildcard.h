#pragma once
// File masks as the unzip component compares them with entry names.
#include "framework/text.h"

namespace archive {

// Whether `name` matches `mask`, where "*" stands for any run of characters
// and "?" for exactly one. Letter case is ignored as in file names
// (FileNameCaseKey). An empty name matches no mask.
bool MatchesMask(const String& mask, const String& name);

}  // namespace archive
