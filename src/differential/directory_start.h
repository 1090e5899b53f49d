#pragma once
// Where the central directory of an update archive begins, read from the
// archive's tail.
#include <cstdint>
#include <optional>

#include "archive/file_ops.h"
#include "framework/text.h"

namespace differential {

// The lowest offset the directory reading needs, as far as the bytes from
// `have` to the end of the `length` bytes of `file` tell: the directory's
// first header, or, for Zip64, the Zip64 records that say where it is when
// they lie below `have` themselves (ask again once they are in). nullopt
// when those bytes hold no end record (so the file is not read as a ZIP
// archive at all) or one that points past itself.
std::optional<uint64_t> DirectoryStart(const archive::ArchiveFile& file, uint64_t length, uint64_t have,
                                       const String& path);

}  // namespace differential
