// Processors other than x86 have no SHA extensions to choose.
#include "archive/sha256_blocks.h"

namespace archive::sha256 {

BlockFunction ExtensionBlocks() { return nullptr; }

}  // namespace archive::sha256
