#pragma once
// The vendor's signature of an update archive as it lies on the update host:
// an ECDSA P-256 signature in DER, as OpenSSL writes it,
//   SEQUENCE { INTEGER r, INTEGER s }.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace signature {

// r, then s, each as 32 bytes big-endian: the form the verifiers take.
using RawSignature = std::array<uint8_t, 64>;

// The two numbers of a signature in strict DER: definite lengths in their
// shortest form, integers without a superfluous leading zero and not
// negative, r and s each from 1 to n-1 (n the order of the curve), and no
// byte after the sequence. nullopt for anything else.
std::optional<RawSignature> ParseDerSignature(const uint8_t* der, size_t size);

// The one DER encoding of r and s, as ParseDerSignature reads it back.
std::string EncodeDerSignature(const RawSignature& signature);

}  // namespace signature
