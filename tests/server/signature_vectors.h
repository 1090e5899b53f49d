#pragma once
// A signature made by the openssl command (openssl dgst -sha256 -sign) with
// a P-256 key made for these tests, and what it was made over.
#include <string>

#include "signature/verifier.h"

namespace vectors {

std::string FromHex(const std::string& hex);
signature::RawSignature Raw(const std::string& rHex, const std::string& sHex);

// The public key, X then Y.
signature::PublicKey Key();
// The archive's bytes: 0..255, three times.
std::string Archive();
// The signed message: "1.5", a zero byte, then the archive.
std::string Message();
// openssl's signature over Message(), as it wrote it. Its s is above n/2.
extern const char kSignatureDer[];
extern const char kR[];
extern const char kS[];
// n - s: the same signature with the other s, equally valid in ECDSA.
extern const char kLowS[];
// A signature over Message() made with another key.
extern const char kOtherKeyR[];
extern const char kOtherKeyS[];
// A signature over the empty message.
extern const char kEmptyR[];
extern const char kEmptyS[];

}  // namespace vectors
