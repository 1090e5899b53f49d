#pragma once
// SHA-256 (FIPS 180-4), fed piece by piece: the fingerprint of a staged
// file's bytes, taken as they are written and again as the file takes its
// target's place.
#include <array>
#include <cstddef>
#include <cstdint>

namespace archive {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  // Ends the message; the object starts a new one afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t filled_ = 0;
  uint64_t length_ = 0;
};

}  // namespace archive
