#pragma once
// SHA-256 (FIPS 180-4), fed piece by piece: the fingerprint of a staged
// file's bytes, taken as they are written (and again before it takes its
// target's place, where it was not kept open), and of the installed files a
// differential download compares. Where the processor has the x86 SHA
// extensions their instructions hash the blocks, otherwise portable code
// does.
#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/sha256_blocks.h"

namespace archive {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  // The SHA extensions where the processor has them, unless told not to.
  explicit Sha256(bool allowExtensions = true);
  void Update(const uint8_t* data, size_t size);
  // Ends the message; the object starts a new one afterwards.
  Sha256Digest Finish();

  bool UsesExtensions() const { return hashBlocks_ != &sha256::PortableBlocks; }

 private:
  sha256::BlockFunction hashBlocks_;
  sha256::State state_;
  std::array<uint8_t, sha256::kBlockSize> block_{};
  size_t filled_ = 0;
  uint64_t length_ = 0;
};

}  // namespace archive
