/*
 * Incremental SHA-256: Update keeps a partial block in block_ and hands whole blocks straight to
 * the chosen block function. Finish pads, appends the bit length, hashes the last block or blocks,
 * writes the state big-endian and resets for the next message.
 */
#include "archive/sha256.h"

#include <algorithm>
#include <cstring>

namespace archive {

namespace {

// Falls back to the portable code when extensions are not allowed or ExtensionBlocks gives
// nullptr, as it does without the processor's support.
sha256::BlockFunction ChooseBlocks(bool allowExtensions) {
  const sha256::BlockFunction extensions = allowExtensions ? sha256::ExtensionBlocks() : nullptr;
  return extensions != nullptr ? extensions : &sha256::PortableBlocks;
}

}  // namespace

Sha256::Sha256(bool allowExtensions) : hashBlocks_(ChooseBlocks(allowExtensions)), state_(sha256::kInitial) {}

void Sha256::Update(const uint8_t* data, size_t size) {
  length_ += size;
  if (filled_ > 0) {
    const size_t take = std::min(size, block_.size() - filled_);
    std::memcpy(block_.data() + filled_, data, take);
    filled_ += take;
    data += take;
    size -= take;
    if (filled_ < block_.size()) return;
    hashBlocks_(state_, block_.data(), 1);
    filled_ = 0;
  }
  // Whole blocks straight from the caller's bytes, the rest kept for later.
  const size_t blocks = size / sha256::kBlockSize;
  if (blocks > 0) hashBlocks_(state_, data, blocks);
  data += blocks * sha256::kBlockSize;
  size -= blocks * sha256::kBlockSize;
  if (size > 0) std::memcpy(block_.data(), data, size);
  filled_ = size;
}

Sha256Digest Sha256::Finish() {
  const uint64_t bits = length_ * 8;
  block_[filled_++] = 0x80;
  // The 0x80 byte and the 8-byte length must share one block; with 60 bytes buffered, filled_
  // becomes 61, so this block is zero-filled and hashed, and a second block carries the length.
  if (filled_ > 56) {
    std::memset(block_.data() + filled_, 0, block_.size() - filled_);
    hashBlocks_(state_, block_.data(), 1);
    filled_ = 0;
  }
  std::memset(block_.data() + filled_, 0, 56 - filled_);
  // The message length in bits, most significant byte first.
  for (size_t i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  hashBlocks_(state_, block_.data(), 1);
  Sha256Digest digest{};
  for (size_t i = 0; i < 8; ++i) {
    for (size_t k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (24 - 8 * k));
  }
  state_ = sha256::kInitial;
  filled_ = 0;
  length_ = 0;
  return digest;
}

}  // namespace archive
