#include "framework/win32/win32_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "signature/verifier.h"

namespace signature {

namespace {

constexpr size_t kHashSize = 32;

bool Succeeded(NTSTATUS status) { return status >= 0; }

[[noreturn]] void RaiseUnusable() { throw Failure(Fault::kUnusableKey); }

struct AlgorithmTraits : win32::NullMeansNone<BCRYPT_ALG_HANDLE> {
  static void Close(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyTraits : win32::NullMeansNone<BCRYPT_KEY_HANDLE> {
  static void Close(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
};
struct HashTraits : win32::NullMeansNone<BCRYPT_HASH_HANDLE> {
  static void Close(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
};
using Algorithm = win32::ScopedHandle<AlgorithmTraits>;

Algorithm OpenAlgorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) RaiseUnusable();
  return Algorithm(handle);
}

}  // namespace

// Declared in the order of their lifetimes: the hash goes before the memory it
// works in, the key and the hash before their algorithms.
struct Verifier::Impl {
  Algorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  Algorithm sha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
  win32::ScopedHandle<KeyTraits> key;
  std::vector<UCHAR> hashObject;
  win32::ScopedHandle<HashTraits> hash;
};

Verifier::Verifier(const PublicKey& key) : impl_(std::make_unique<Impl>()) {
  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(key.size() / 2)};
  std::copy_n(reinterpret_cast<const UCHAR*>(&header), sizeof header, blob.begin());
  std::copy(key.begin(), key.end(), blob.begin() + sizeof header);
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (!Succeeded(BCryptImportKeyPair(impl_->ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported, blob.data(),
                                     static_cast<ULONG>(blob.size()), 0))) {
    RaiseUnusable();
  }
  impl_->key.reset(imported);
  DWORD objectSize = 0;
  ULONG got = 0;
  if (!Succeeded(BCryptGetProperty(impl_->sha256.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                   sizeof objectSize, &got, 0))) {
    RaiseUnusable();
  }
  impl_->hashObject.resize(objectSize);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(impl_->sha256.get(), &hash, impl_->hashObject.data(), objectSize, nullptr, 0, 0))) {
    RaiseUnusable();
  }
  impl_->hash.reset(hash);
}

Verifier::~Verifier() = default;

void Verifier::Update(const uint8_t* data, size_t size) {
  // BCryptHashData takes at most 4 GiB at a time.
  constexpr size_t kMostAtOnce = 1u << 30;
  while (size > 0) {
    const size_t piece = size < kMostAtOnce ? size : kMostAtOnce;
    if (!Succeeded(BCryptHashData(impl_->hash.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0))) {
      throw Failure(Fault::kDigestFailed);
    }
    data += piece;
    size -= piece;
  }
}

bool Verifier::Verify(const RawSignature& signature) {
  UCHAR digest[kHashSize];
  if (!Succeeded(BCryptFinishHash(impl_->hash.get(), digest, kHashSize, 0))) return false;
  // CNG takes r and s as they are, each padded to 32 bytes.
  RawSignature rs = signature;
  return BCryptVerifySignature(impl_->key.get(), nullptr, digest, kHashSize, rs.data(), static_cast<ULONG>(rs.size()),
                               0) == 0;  // STATUS_SUCCESS
}

}  // namespace signature
