#pragma once
// The check the unpacking makes on a new update.exe before it takes the
// running updater's place.
#include "framework/text.h"

// Whether the file at `path` is an updater of ours: a 64-bit Windows image
// whose version resource names it and that carries its update target.
// Anything else, or a file that cannot be read, is not.
bool IsUpdaterOfOurs(const String& path);
