#pragma once
// The block for the LZMA window, the PPMd model or the inflater's output
// buffer and tables, kept from one entry to the next: only an entry that needs more than any before takes fresh pages
// from the system, which zeroes them page fault by page fault. One block
// serves every method, so an archive never holds more than one entry's
// allowance. Its contents are what the last entry left; the models do not
// rely on them. Where the system can back the block with large pages, it
// does, since the models' lookups jump across the whole block and otherwise
// wait on address translation.
#include <cstddef>
#include <cstdint>

namespace codecs {

class DecoderMemoryPool {
 public:
  DecoderMemoryPool() = default;
  ~DecoderMemoryPool();
  DecoderMemoryPool(const DecoderMemoryPool&) = delete;
  DecoderMemoryPool& operator=(const DecoderMemoryPool&) = delete;

  // At least `bytes`; throws std::bad_alloc.
  uint8_t* Take(size_t bytes);

 private:
  uint8_t* block_ = nullptr;
  size_t size_ = 0;  // as allocated: whole large pages where they are used
};

}  // namespace codecs
