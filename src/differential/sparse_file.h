#pragma once
// The update archive of a differential download is as long as the whole
// archive, yet holds only the pieces that were fetched.
#include "framework/text.h"

namespace differential {

// Marks the file at `path` sparse, so that lengthening it and writing a
// piece far into it writes no zeros before that piece (Windows:
// FSCTL_SET_SPARSE; POSIX files are sparse as they are). A failure is
// ignored: the file is then only slower to fill.
void MakeSparse(const String& path);

}  // namespace differential
