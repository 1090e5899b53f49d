/*
 * Verifier on libcrypto: the constructor wraps the 64-byte key in a DER SubjectPublicKeyInfo for
 * d2i_PUBKEY and starts a SHA-256 digest. Update feeds message pieces into that digest, and Verify
 * finishes it and checks the re-encoded DER signature with EVP_PKEY_verify.
 */
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "signature/openssl_owners.h"
#include "signature/verifier.h"

namespace signature {

namespace {

// The DER prefix of a P-256 public key (SubjectPublicKeyInfo with
// id-ecPublicKey and prime256v1), up to the uncompressed point's 0x04.
constexpr uint8_t kPublicKeyInfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02,
                                            0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03,
                                            0x42, 0x00, 0x04};

}  // namespace

struct Verifier::Impl {
  openssl::Key key;
  openssl::DigestContext digest;
};

Verifier::Verifier(const PublicKey& key) : impl_(std::make_unique<Impl>()) {
  // The prefix followed by X and Y forms the whole DER structure that d2i_PUBKEY parses.
  std::string info(reinterpret_cast<const char*>(kPublicKeyInfoPrefix), sizeof kPublicKeyInfoPrefix);
  info.append(reinterpret_cast<const char*>(key.data()), key.size());
  const auto* der = reinterpret_cast<const unsigned char*>(info.data());
  impl_->key.reset(d2i_PUBKEY(nullptr, &der, static_cast<long>(info.size())));
  impl_->digest.reset(EVP_MD_CTX_new());
  // A failed parse, a failed allocation or a failed digest setup all raise kUnusableKey; impl_ is
  // already built, so its owners free whatever was made.
  if (!impl_->key || !impl_->digest || EVP_DigestInit_ex(impl_->digest.get(), EVP_sha256(), nullptr) != 1) {
    throw Failure(Fault::kUnusableKey);
  }
}

Verifier::~Verifier() = default;

void Verifier::Update(const uint8_t* data, size_t size) {
  if (EVP_DigestUpdate(impl_->digest.get(), data, size) != 1) {
    throw Failure(Fault::kDigestFailed);
  }
}

bool Verifier::Verify(const RawSignature& signature) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashSize = 0;
  // A digest failure here gives false instead of raising, unlike Update.
  if (EVP_DigestFinal_ex(impl_->digest.get(), hash, &hashSize) != 1) return false;
  // Verify receives r and s raw, but EVP_PKEY_verify takes a DER-encoded ECDSA signature, so it is
  // encoded again.
  const std::string der = EncodeDerSignature(signature);
  openssl::KeyContext context(EVP_PKEY_CTX_new(impl_->key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
    return false;
  }
  // Only 1 means a valid signature; 0 (mismatch) and a negative error value both give false.
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(), hash,
                         hashSize) == 1;
}

}  // namespace signature
