// Signing with OpenSSL's libcrypto; the signature is checked by the updater's
// own check before it is published.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

#include "framework/sysutils.h"
#include "publish/key_file_openssl.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "signature/openssl_owners.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

using openssl::Key;

// Appended to most key errors so the message tells the vendor how to make a usable key.
constexpr char kKeyHint[] =
    "update-publish signs with an ECDSA P-256 private key in PEM, as "
    "\"openssl ecparam -name prime256v1 -genkey -noout -out KEY.pem\" writes it";

// Never prompts: an encrypted key is refused, and the call notes that it was one.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // Returning -1 makes the PEM read fail instead of asking for a passphrase.
  return -1;
}

// What a key file holds when it holds no private key, for the message.
std::string WhatIsNoPrivateKey(const fs::path& keyFile, const std::string& name, bool encrypted) {
  // An encrypted key takes precedence over every other explanation.
  if (encrypted) {
    return name + " is encrypted with a passphrase; update-publish takes the key unencrypted "
                  "(\"openssl ec -in KEY.pem -out PLAIN.pem\" writes it so)";
  }
  bool asked = false;
  // The file is opened again and read as a public key only to choose the message; the error queue
  // is cleared so no stale errors remain.
  const Key publicKey(PEM_read_bio_PUBKEY(OpenKeyFile(keyFile, name).get(), nullptr, RefusePassphrase, &asked));
  ERR_clear_error();
  if (publicKey) return name + " holds a public key, not the private key that signs";
  return name + " holds no private key in PEM";
}

Key ReadP256PrivateKey(const fs::path& keyFile, const std::string& name) {
  bool asked = false;
  Key key(PEM_read_bio_PrivateKey(OpenKeyFile(keyFile, name).get(), nullptr, RefusePassphrase, &asked));
  // A failed read leaves errors in OpenSSL's queue; clearing them keeps later calls from seeing
  // them.
  ERR_clear_error();
  if (!key) throw SigningKeyError(WhatIsNoPrivateKey(keyFile, name, asked) + "; " + kKeyHint);
  // The base id must be EC; otherwise the message names OpenSSL's type name for the key, when it
  // has one.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    throw SigningKeyError(name + " holds a private key of " + (type ? type : "another algorithm") +
                          ", not of ECDSA P-256; " + kKeyHint);
  }
  char curve[80] = {};
  size_t curveLength = 0;
  // Fails when the group name cannot be read into the 80-byte buffer or is not prime256v1; an
  // empty buffer is shown as "(unnamed)".
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &curveLength) != 1 ||
      std::strcmp(curve, "prime256v1") != 0) {
    ERR_clear_error();
    throw SigningKeyError(name + " holds an EC private key on the curve " + (curve[0] ? curve : "(unnamed)") +
                          ", not on P-256 (prime256v1); " + kKeyHint);
  }
  return key;
}

// The key's public point as the updater's check takes it: X, then Y.
signature::PublicKey PointOf(EVP_PKEY* key, const std::string& name) {
  signature::PublicKey point{};
  const char* coordinates[] = {OSSL_PKEY_PARAM_EC_PUB_X, OSSL_PKEY_PARAM_EC_PUB_Y};
  for (size_t i = 0; i < 2; ++i) {
    BIGNUM* raw = nullptr;
    // openssl::Number owns the BIGNUM, so it is freed on every path; BN_bn2binpad pads it on the
    // left to exactly 32 bytes and fails if it is longer.
    const int got = EVP_PKEY_get_bn_param(key, coordinates[i], &raw);
    const openssl::Number number(raw);
    if (got != 1 || BN_bn2binpad(number.get(), point.data() + 32 * i, 32) != 32) {
      ERR_clear_error();
      throw SigningKeyError(name + " holds no usable public point; " + kKeyHint);
    }
  }
  return point;
}

class OpenSslSigner : public ReleaseSigner {
 public:
  OpenSslSigner(Key key, const signature::PublicKey& point, std::string name)
      : ReleaseSigner(point, std::move(name)), key_(std::move(key)) {}

  std::string Sign(const Message& message) const override {
    const openssl::DigestContext digest(EVP_MD_CTX_new());
    // Fail throws, so the lines after it run only with a started context.
    if (!digest || EVP_DigestSignInit(digest.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) Fail("start");
    message([&](const uint8_t* data, size_t size) { Add(digest.get(), data, size); });

    size_t size = 0;
    // The first call, with no buffer, gives only the largest size a signature can take.
    if (EVP_DigestSignFinal(digest.get(), nullptr, &size) != 1) Fail("finish");
    std::string der(size, '\0');
    if (EVP_DigestSignFinal(digest.get(), reinterpret_cast<unsigned char*>(der.data()), &size) != 1) Fail("finish");
    // A DER ECDSA signature can be shorter than that largest size, so the string is cut to what
    // was written.
    der.resize(size);
    return der;
  }

 private:
  void Add(EVP_MD_CTX* digest, const uint8_t* data, size_t size) const {
    if (EVP_DigestSignUpdate(digest, data, size) != 1) Fail("hash the message for");
  }
  // Clears OpenSSL's error queue before throwing, so no stale errors outlive the failure.
  [[noreturn]] void Fail(const char* step) const {
    ERR_clear_error();
    throw std::runtime_error("libcrypto could not " + std::string(step) + " the signature with " + Name());
  }

  Key key_;
};

}  // namespace

const char* SigningBackend() { return "OpenSSL's libcrypto"; }

std::unique_ptr<ReleaseSigner> ReleaseSigner::FromKeyFile(const fs::path& keyFile) {
  const std::string name = "the signing key " + StringToUtf8(PathToString(keyFile));
  Key key = ReadP256PrivateKey(keyFile, name);
  // The point is read before the key is moved into the signer.
  const signature::PublicKey point = PointOf(key.get(), name);
  return std::make_unique<OpenSslSigner>(std::move(key), point, name);
}

}  // namespace publish
