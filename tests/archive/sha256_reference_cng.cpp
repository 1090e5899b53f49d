/*
 * Computes the reference digest in one pass through the platform's CNG SHA-256 wrapper.
 */
#include "signature/cng_sha256.h"
#include "sha256_reference.h"

std::array<uint8_t, 32> ReferenceSha256(const uint8_t* data, size_t size) {
  signature::CngSha256 hash;
  hash.Update(data, size);
  return hash.Finish();
}
