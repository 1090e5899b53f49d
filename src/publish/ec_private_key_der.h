#pragma once
// The two DER structures an EC private key file holds: SEC1's ECPrivateKey
// ("EC PRIVATE KEY") and PKCS#8's PrivateKeyInfo ("PRIVATE KEY"). Read here
// because Wine's CryptoAPI decodes neither; the reading is strict and small.
#include <optional>
#include <string>

namespace publish {

struct EcPrivateKeyParts {
  std::string privateValue;    // the OCTET STRING d, as stored
  std::string curve;           // the curve's OID in DER (06 ...); empty when the structure names none
  std::string publicPoint;     // the BIT STRING's bytes (04 || X || Y); empty when absent
};

// SEC1 ECPrivateKey; nullopt when the bytes are not one.
std::optional<EcPrivateKeyParts> ReadSec1PrivateKey(const std::string& der);

struct Pkcs8Parts {
  std::string algorithm;   // the algorithm's OID in DER (06 ...)
  std::string parameters;  // its parameters in DER (for EC the curve's OID); may be empty
  std::string privateKey;  // the OCTET STRING's content: for EC a SEC1 ECPrivateKey
};

// PKCS#8 PrivateKeyInfo; nullopt when the bytes are not one.
std::optional<Pkcs8Parts> ReadPkcs8PrivateKey(const std::string& der);

// DER OIDs the key files name.
inline const std::string kOidEcPublicKey("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9);
inline const std::string kOidP256("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10);

}  // namespace publish
