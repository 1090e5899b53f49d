#pragma once
// The decoders inflate_bench sets beside ours: whichever of libdeflate and
// zlib the build found.
#include <cstddef>
#include <cstdint>
#include <vector>

// One raw deflate stream and what it decodes to.
struct Stream {
  const uint8_t* data;
  size_t size;
  size_t uncompressedSize;
  uint32_t crc32;
};

// Decodes a stream into `out` (room for its size and a little more) and
// returns the bytes produced; throws when the stream is refused.
struct Contender {
  const char* name;
  size_t (*decode)(const Stream& stream, uint8_t* out);
};

std::vector<Contender> ReferenceContenders();
