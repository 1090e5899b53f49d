#pragma once
// The CRC-32 of ZIP entries (the one zlib's crc32 computes), fast on long
// pieces: with the processor's carry-less multiplication it folds 64 bytes
// per step instead of going through a table byte by byte.
#include <cstddef>
#include <cstdint>

namespace codecs {

// The CRC-32 of the bytes so far (0 before the first) continued over `size` more.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace codecs
