// Builds without liblzma (Debian has none for MinGW-w64) write no LZMA entries.
#include "publish/compressors.h"

namespace publish {

bool LzmaAvailable() { return false; }

std::unique_ptr<Compressor> MakeLzmaCompressor() { return nullptr; }

}  // namespace publish
