// The vendor's public key with CryptoAPI, its fingerprint with CNG.
#include "framework/win32/win32_api.h"

#include <wincrypt.h>

#include <cstring>

#include "publish/key_pem.h"
#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr char kPublicKeyHint[] =
    "verify takes an ECDSA P-256 public key in PEM, as \"openssl ec -in KEY.pem -pubout -out PUBLIC.pem\" writes it";

}  // namespace

signature::PublicKey ReadPublicKeyFile(const fs::path& keyFile) {
  const std::string name = "the public key " + StringToUtf8(PathToString(keyFile));
  // PemBlock yields the DER body of a "PUBLIC KEY" block, or nothing when the text holds none.
  const std::optional<std::string> der = PemBlock(ReadKeyFile(keyFile, name), "PUBLIC KEY");
  if (!der) throw SigningKeyError(name + " holds no public key in PEM; " + kPublicKeyHint);
  // The whole SubjectPublicKeyInfo of a P-256 key is one fixed prefix and the point.
  signature::PublicKey point{};
  const std::string prefix = SubjectPublicKeyInfo(point).substr(0, 27);
  void* decoded = nullptr;
  DWORD size = 0;
  // CryptoAPI must also parse the DER as a public key info. The decoded structure is freed at
  // once; only whether the parse succeeded is used.
  const bool parsed = ::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                                            reinterpret_cast<const BYTE*>(der->data()), static_cast<DWORD>(der->size()),
                                            CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size) != 0;
  if (decoded != nullptr) ::LocalFree(decoded);
  // The same test as the libcrypto build: exactly the prefix's length plus the point's, with the
  // same leading bytes.
  if (!parsed || der->size() != prefix.size() + point.size() || der->compare(0, prefix.size(), prefix) != 0) {
    throw SigningKeyError(name + " is no ECDSA P-256 public key; " + kPublicKeyHint);
  }
  // The point is every byte after the prefix; the length test guarantees there are exactly
  // point.size() of them.
  std::memcpy(point.data(), der->data() + prefix.size(), point.size());
  return point;
}

// Hashes the SubjectPublicKeyInfo rebuilt from the point. For a key that passed ReadPublicKeyFile
// this equals the file's own DER, so both builds print the same fingerprint.
std::string KeyFingerprint(const signature::PublicKey& key) { return Sha256Hex(SubjectPublicKeyInfo(key)); }

}  // namespace publish
