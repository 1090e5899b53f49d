/*
 * Checks an ECDSA P-256 signature over a SHA-256 digest with Windows CNG. The constructor imports
 * the public key and creates a hash object, Update feeds data into it in pieces, and Verify
 * finishes the hash and checks the signature against that digest. Impl owns the providers, the key
 * and the hash. Its destructor frees the hash and the key before the member providers are closed,
 * since members are destroyed after the destructor body.
 */
#include "framework/win32/win32_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "server/signature_verifier.h"

namespace signature {

namespace {

constexpr size_t kHashSize = 32;

// NTSTATUS values below zero are errors. Zero and informational values count as success.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// Any failure to set up the providers, key or hash is reported as an unusable publisher key.
[[noreturn]] void RaiseUnusable() { throw ESignatureError(L"Der Schlüssel des Herausgebers ist unbrauchbar."); }

class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) RaiseUnusable();
  }
  ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

// Member order matters: both providers are open before the key or hash are made from them. If the
// SHA-256 provider fails to open, the ECDSA provider already opened is closed again.
struct Verifier::Impl {
  Algorithm ecdsa{BCRYPT_ECDSA_P256_ALGORITHM};
  Algorithm sha256{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_KEY_HANDLE key = nullptr;
  std::vector<UCHAR> hashObject;
  BCRYPT_HASH_HANDLE hash = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (key != nullptr) BCryptDestroyKey(key);
  }
};

Verifier::Verifier(const PublicKey& key) : impl_(std::make_unique<Impl>()) {
  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
  // cbKey is the length of one coordinate, half the key, since X and Y are equally long; a 64-byte
  // key gives 32.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(key.size() / 2)};
  std::copy_n(reinterpret_cast<const UCHAR*>(&header), sizeof header, blob.begin());
  std::copy(key.begin(), key.end(), blob.begin() + sizeof header);
  if (!Succeeded(BCryptImportKeyPair(impl_->ecdsa.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &impl_->key, blob.data(),
                                     static_cast<ULONG>(blob.size()), 0))) {
    RaiseUnusable();
  }
  DWORD objectSize = 0;
  ULONG got = 0;
  if (!Succeeded(BCryptGetProperty(impl_->sha256.Get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                   sizeof objectSize, &got, 0))) {
    RaiseUnusable();
  }
  // CNG requires the hash object's memory to be supplied by the caller, sized by
  // BCRYPT_OBJECT_LENGTH, and it must outlive the hash handle.
  impl_->hashObject.resize(objectSize);
  if (!Succeeded(BCryptCreateHash(impl_->sha256.Get(), &impl_->hash, impl_->hashObject.data(), objectSize, nullptr,
                                  0, 0))) {
    RaiseUnusable();
  }
}

Verifier::~Verifier() = default;

void Verifier::Update(const uint8_t* data, size_t size) {
  // BCryptHashData takes at most 4 GiB at a time.
  constexpr size_t kMostAtOnce = 1u << 30;
  // Data is hashed in pieces of at most kMostAtOnce bytes, so each length fits the ULONG
  // parameter.
  while (size > 0) {
    const size_t piece = size < kMostAtOnce ? size : kMostAtOnce;
    if (!Succeeded(BCryptHashData(impl_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0))) {
      throw ESignatureError(L"Die Prüfsumme des Updates ließ sich nicht bilden.");
    }
    data += piece;
    size -= piece;
  }
}

bool Verifier::Verify(const RawSignature& signature) {
  UCHAR digest[kHashSize];
  // Finishing the hash ends the object's use, so Verify closes the run of Update calls for this
  // Verifier.
  if (!Succeeded(BCryptFinishHash(impl_->hash, digest, kHashSize, 0))) return false;
  // CNG takes r and s as they are, each padded to 32 bytes.
  RawSignature rs = signature;
  // A signature that does not match and one that CNG cannot read both give false.
  return BCryptVerifySignature(impl_->key, nullptr, digest, kHashSize, rs.data(), static_cast<ULONG>(rs.size()), 0) ==
         0;  // STATUS_SUCCESS
}

}  // namespace signature
