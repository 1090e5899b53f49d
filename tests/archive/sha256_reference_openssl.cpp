/*
 * Computes the reference digest with OpenSSL's one-shot EVP_Digest, and throws instead of
 * returning when the call fails or gives other than 32 bytes.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "sha256_reference.h"

std::array<uint8_t, 32> ReferenceSha256(const uint8_t* data, size_t size) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size()) {
    throw std::runtime_error("OpenSSL's SHA-256 failed");
  }
  return digest;
}
