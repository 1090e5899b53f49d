#pragma once
// ECDSA P-256 with SHA-256: the check of the vendor's signature, made by the
// platform's cryptography (CNG on Windows, OpenSSL's libcrypto natively).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "signature/der.h"
#include "signature/fault.h"

namespace signature {

// The vendor's public key: the curve point's X, then Y, each 32 bytes
// big-endian.
using PublicKey = std::array<uint8_t, 64>;

// Hashes a message piece by piece, then checks one signature over it.
class Verifier {
 public:
  // Raises Failure (Fault::kUnusableKey) when the platform cannot take the key.
  explicit Verifier(const PublicKey& key);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void Update(const uint8_t* data, size_t size);
  // Whether `signature` was made with the key's private key over the
  // message given so far. Ends the message: called once.
  bool Verify(const RawSignature& signature);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace signature
