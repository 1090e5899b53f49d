#include "framework/win32/win32_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "signature/cng_sha256.h"
#include "signature/verifier.h"

namespace signature {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

[[noreturn]] void RaiseUnusable() { throw Failure(Fault::kUnusableKey); }

struct AlgorithmTraits : win32::NullMeansNone<BCRYPT_ALG_HANDLE> {
  static void Close(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyTraits : win32::NullMeansNone<BCRYPT_KEY_HANDLE> {
  static void Close(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
};
using Algorithm = win32::ScopedHandle<AlgorithmTraits>;

Algorithm OpenAlgorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) RaiseUnusable();
  return Algorithm(handle);
}

}  // namespace

// Declared in the order of their lifetimes: the key goes before its algorithm.
struct Verifier::Impl {
  Algorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  win32::ScopedHandle<KeyTraits> key;
  CngSha256 hash;
};

Verifier::Verifier(const PublicKey& key) {
  // A platform that cannot hash the message cannot take the key either.
  try {
    impl_ = std::make_unique<Impl>();
  } catch (const Failure&) {
    RaiseUnusable();
  }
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
}

Verifier::~Verifier() = default;

void Verifier::Update(const uint8_t* data, size_t size) { impl_->hash.Update(data, size); }

bool Verifier::Verify(const RawSignature& signature) {
  std::array<uint8_t, 32> digest{};
  try {
    digest = impl_->hash.Finish();
  } catch (const Failure&) {
    return false;
  }
  // CNG takes r and s as they are, each padded to 32 bytes.
  RawSignature rs = signature;
  return BCryptVerifySignature(impl_->key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs.data(),
                               static_cast<ULONG>(rs.size()), 0) == 0;  // STATUS_SUCCESS
}

}  // namespace signature
