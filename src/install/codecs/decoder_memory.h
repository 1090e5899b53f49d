#pragma once
// The large blocks of the decoders' models (the LZMA window, the PPMd
// model): zeroed, and taken from the system in whole pages so that only the
// part a model grows into is ever touched. Where the system can back them
// with large pages, they are, since the models' lookups jump across the
// whole block and otherwise wait on address translation.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace codecs {

struct DecoderMemoryRelease {
  size_t bytes;
  void operator()(uint8_t* p) const;
};
using DecoderMemory = std::unique_ptr<uint8_t, DecoderMemoryRelease>;

// Throws std::bad_alloc when the system has no room.
DecoderMemory AllocateDecoderMemory(size_t bytes);

// The block for the LZMA window or the PPMd model, kept from one entry to
// the next: only the entries that need more than any before take fresh
// pages, which the system zeroes, page fault by page fault. One block
// serves every method, so an archive never holds more than one entry's
// allowance. Its contents are what the last entry left.
class DecoderMemoryPool {
 public:
  // At least `bytes`; throws std::bad_alloc.
  uint8_t* Take(size_t bytes);

 private:
  DecoderMemory block_;
  size_t size_ = 0;
};

}  // namespace codecs
