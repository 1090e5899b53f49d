#include "archive/codecs/decoder_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#else
#include <cstdlib>
#endif

namespace codecs {
namespace {

#if defined(__linux__)

constexpr size_t kLargePage = size_t{2} << 20;

// Whole large pages on a large-page boundary: maps one more and gives back
// the ends. `bytes` becomes the size mapped.
uint8_t* Allocate(size_t& bytes) {
  const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  void* mapped = mmap(nullptr, rounded + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  if (aligned != start) munmap(mapped, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + rounded), start + kLargePage - aligned);
  // Only a hint: where the system keeps large pages off, small ones serve.
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  bytes = rounded;
  return reinterpret_cast<uint8_t*>(aligned);
}

void Release(uint8_t* block, size_t bytes) { munmap(block, bytes); }

#else

// Pages of a large heap block come from the system as the block is touched.
uint8_t* Allocate(size_t& bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

void Release(uint8_t* block, size_t) { std::free(block); }

#endif

}  // namespace

DecoderMemoryPool::~DecoderMemoryPool() {
  if (block_ != nullptr) Release(block_, size_);
}

uint8_t* DecoderMemoryPool::Take(size_t bytes) {
  if (bytes > size_) {
    // The old block goes first: the two never coexist.
    if (block_ != nullptr) Release(block_, size_);
    block_ = nullptr;
    size_ = 0;
    block_ = Allocate(bytes);
    size_ = bytes;
  }
  return block_;
}

}  // namespace codecs
