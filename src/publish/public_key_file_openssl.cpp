// The vendor's public key and its fingerprint with OpenSSL's libcrypto.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "publish/key_file_openssl.h"
#include "publish/public_key_file.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "signature/openssl_owners.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr char kPublicKeyHint[] =
    "verify takes an ECDSA P-256 public key in PEM, as \"openssl ec -in KEY.pem -pubout -out PUBLIC.pem\" writes it";

// Password callback that always fails, so reading the PEM never stops to ask for a passphrase on
// the terminal.
int NeverPrompt(char*, int, int, void*) { return -1; }

}  // namespace

signature::PublicKey ReadPublicKeyFile(const fs::path& keyFile) {
  const std::string name = "the public key " + StringToUtf8(PathToString(keyFile));
  const openssl::Key key(PEM_read_bio_PUBKEY(OpenKeyFile(keyFile, name).get(), nullptr, NeverPrompt, nullptr));
  // Clears OpenSSL's error queue after the read, whether it succeeded or not, so no stale error
  // reaches later libcrypto calls.
  ERR_clear_error();
  if (!key) throw SigningKeyError(name + " holds no public key in PEM; " + kPublicKeyHint);
  unsigned char* der = nullptr;
  // When the re-encoding fails, size is not positive and bytes stays empty, which the length test
  // below rejects.
  const int size = i2d_PUBKEY(key.get(), &der);
  std::string bytes;
  if (size > 0) bytes.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  signature::PublicKey point{};
  // The first 27 bytes of every key's SubjectPublicKeyInfo. They come before the point, so any
  // point gives them, and an empty one serves here.
  const std::string prefix = SubjectPublicKeyInfo(point).substr(0, 27);
  // Any other curve or key type differs here in length or in these leading bytes; a key that
  // passes has its point as the last point.size() bytes.
  if (bytes.size() != prefix.size() + point.size() || bytes.compare(0, prefix.size(), prefix) != 0) {
    throw SigningKeyError(name + " is no ECDSA P-256 public key; " + kPublicKeyHint);
  }
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(point.size()), bytes.end(), point.begin());
  return point;
}

std::string KeyFingerprint(const signature::PublicKey& key) {
  const std::string info = SubjectPublicKeyInfo(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest returns "(unknown)" instead of throwing, so a summary line can still be
  // printed.
  if (EVP_Digest(info.data(), info.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return "(unknown)";
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // Each digest byte becomes two digits, high nibble first: 0xa7 gives "a7", so SHA-256's 32
    // bytes give 64 characters.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

}  // namespace publish
