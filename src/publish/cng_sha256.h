#pragma once
// SHA-256 with Windows' CNG, fed piece by piece.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace publish {

class CngSha256 {
 public:
  // Throws std::runtime_error when CNG has no SHA-256.
  CngSha256();
  ~CngSha256();
  CngSha256(const CngSha256&) = delete;
  CngSha256& operator=(const CngSha256&) = delete;
  void Update(const uint8_t* data, size_t size);
  // Ends the message: called once.
  std::array<uint8_t, 32> Finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace publish
