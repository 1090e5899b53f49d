#pragma once
// SHA-256 (FIPS 180-4), fed piece by piece: the fingerprint of each staged
// file that the journal of a commit keeps, so that a later run can tell the
// staged bytes from any others.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace archive {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingSize_ = 0;
  uint64_t length_ = 0;  // bytes fed
};

// The digest in lower-case hexadecimal, and back: false for anything but
// 64 such digits.
std::string Sha256Hex(const Sha256Digest& digest);
bool ParseSha256Hex(const std::string& text, Sha256Digest& digest);

}  // namespace archive
