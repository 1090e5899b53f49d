#pragma once
// Whether a release file can become an entry that the updater writes under
// exactly its own name.
#include "framework/text.h"

namespace publish {

// The file name of the updater itself, which a release ships only as an
// updater of ours, and of the archive it downloads into the installation
// directory.
inline constexpr wchar_t kUpdaterFileName[] = L"update.exe";
inline constexpr wchar_t kArchiveFileName[] = L"update.zip";

// Why `name` cannot be a file of the installation directory written by the
// unpacking under that very name; empty when it can.
String FileNameProblem(const String& name);

// Whether Windows opens `name` as the updater's own file (letter case,
// trailing dots and blanks).
bool IsUpdaterFileName(const String& name);

}  // namespace publish
