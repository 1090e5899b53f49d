#pragma once
// SHA-256 with Windows' CNG, fed piece by piece: the hash of the signature
// check on Windows, and of whatever else there hashes what it signs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace signature {

class CngSha256 {
 public:
  // Each raises Failure(Fault::kDigestFailed) when CNG cannot hash.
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

}  // namespace signature
