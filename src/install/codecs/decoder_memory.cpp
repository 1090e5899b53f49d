#include "install/codecs/decoder_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#else
#include <cstdlib>
#endif

namespace codecs {

#if defined(__linux__)

namespace {
constexpr size_t kLargePage = size_t{2} << 20;
}

DecoderMemory AllocateDecoderMemory(size_t bytes) {
  // Whole large pages on a large-page boundary: map one more and give back
  // the ends.
  size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  void* mapped = mmap(nullptr, rounded + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  if (aligned != start) munmap(mapped, aligned - start);
  if (aligned + rounded != start + rounded + kLargePage)
    munmap(reinterpret_cast<void*>(aligned + rounded), start + kLargePage - aligned);
  // Only a hint: where the system keeps large pages off, small ones serve.
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  return DecoderMemory(reinterpret_cast<uint8_t*>(aligned), DecoderMemoryRelease{rounded});
}

void DecoderMemoryRelease::operator()(uint8_t* p) const { munmap(p, bytes); }

#else

DecoderMemory AllocateDecoderMemory(size_t bytes) {
  void* p = std::calloc(bytes, 1);
  if (!p) throw std::bad_alloc();
  return DecoderMemory(static_cast<uint8_t*>(p), DecoderMemoryRelease{bytes});
}

void DecoderMemoryRelease::operator()(uint8_t* p) const { std::free(p); }

#endif

uint8_t* DecoderMemoryPool::Take(size_t bytes) {
  if (bytes > size_) {
    // The old block goes first: the two never coexist.
    block_.reset();
    size_ = 0;
    block_ = AllocateDecoderMemory(bytes);
    size_ = bytes;
  }
  return block_.get();
}

}  // namespace codecs
