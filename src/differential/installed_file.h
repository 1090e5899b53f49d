#pragma once
// Whether an installed file already holds what an entry of the update
// archive would write.
#include <cstdint>

#include "archive/sha256.h"
#include "framework/text.h"

namespace differential {

// Whether the file at `path` holds exactly `size` bytes whose SHA-256 is
// `sha256`. Its size is asked first; its bytes are read only when that
// fits. false when it is missing, no regular file, or cannot be read.
bool HoldsSameBytes(const String& path, uint64_t size, const archive::Sha256Digest& sha256);

}  // namespace differential
