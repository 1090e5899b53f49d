/*
 * Hashes with CNG's SHA-256 provider. The constructor opens the algorithm, asks it how much memory
 * a hash object needs, allocates that and creates the hash in it. Update then feeds data and
 * Finish writes the 32-byte digest. Any negative status from CNG becomes
 * Failure(Fault::kDigestFailed).
 */
#include "signature/cng_sha256.h"

#include "framework/win32/win32_api.h"

#include <bcrypt.h>

#include <vector>

#include "signature/fault.h"

namespace signature {

namespace {

struct AlgorithmTraits : win32::NullMeansNone<BCRYPT_ALG_HANDLE> {
  static void Close(BCRYPT_ALG_HANDLE h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits : win32::NullMeansNone<BCRYPT_HASH_HANDLE> {
  static void Close(BCRYPT_HASH_HANDLE h) { ::BCryptDestroyHash(h); }
};

[[noreturn]] void Fail() { throw Failure(Fault::kDigestFailed); }

}  // namespace

// The hash goes before the memory it works in, both before the algorithm.
struct CngSha256::Impl {
  win32::ScopedHandle<AlgorithmTraits> algorithm;
  std::vector<UCHAR> object;
  win32::ScopedHandle<HashTraits> hash;
};

CngSha256::CngSha256() : impl_(std::make_unique<Impl>()) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) Fail();
  // Each handle goes into its owner at once, so if a later step throws, destroying impl_ closes
  // what is already open.
  impl_->algorithm.reset(algorithm);
  DWORD objectSize = 0;
  ULONG got = 0;
  if (::BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize,
                          &got, 0) < 0) {
    Fail();
  }
  // The hash works in this memory, so the vector must not be resized while the hash exists.
  impl_->object.resize(objectSize);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptCreateHash(algorithm, &hash, impl_->object.data(), objectSize, nullptr, 0, 0) < 0) Fail();
  impl_->hash.reset(hash);
}

CngSha256::~CngSha256() = default;

void CngSha256::Update(const uint8_t* data, size_t size) {
  // BCryptHashData takes at most 4 GiB at a time.
  constexpr size_t kMostAtOnce = 1u << 30;
  while (size > 0) {
    // Pieces of at most 1 GiB: 3 GiB goes in three calls, and each piece fits ULONG.
    const size_t piece = size < kMostAtOnce ? size : kMostAtOnce;
    // BCryptHashData takes a non-const pointer, hence the cast.
    if (::BCryptHashData(impl_->hash.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0) < 0) Fail();
    data += piece;
    size -= piece;
  }
}

std::array<uint8_t, 32> CngSha256::Finish() {
  std::array<uint8_t, 32> digest{};
  if (::BCryptFinishHash(impl_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) Fail();
  return digest;
}

}  // namespace signature
