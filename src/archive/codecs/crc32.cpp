#include "archive/codecs/crc32.h"

#include <zlib.h>

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace codecs {
namespace {

// zlib's CRC-32 for short pieces and for processors without carry-less
// multiplication.
uint32_t TableCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)

// x^n mod P for the CRC's polynomial P, as the 32 coefficients below x^32.
constexpr uint32_t PowerModP(unsigned n) {
  uint64_t r = 1;  // x^0
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7ull;
  }
  return static_cast<uint32_t>(r);
}

// A folding constant as the multiplication needs it: the bits reversed (the
// CRC takes each byte's lowest bit as its highest power) and one place up,
// which makes up for the product of two reversed 64-bit halves being one
// bit short of 128.
constexpr uint64_t FoldConstant(unsigned n) {
  const uint32_t p = PowerModP(n);
  uint32_t reversed = 0;
  for (unsigned i = 0; i < 32; ++i) reversed |= ((p >> i) & 1u) << (31 - i);
  return uint64_t{reversed} << 1;
}

// Moving 128 bits D bits further on: the first half by x^(D+32) and the
// second by x^(D-32), both mod P.
constexpr std::array<uint64_t, 2> kFold512 = {FoldConstant(512 + 32), FoldConstant(512 - 32)};
constexpr std::array<uint64_t, 2> kFold128 = {FoldConstant(128 + 32), FoldConstant(128 - 32)};

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

inline __attribute__((target("sse2"))) __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes. The CRC so far goes into the first four bytes; four
// lanes of 128 bits fold 64 bytes on per step, then into one lane, which
// folds on 16 bytes per step. What is left, the lane and fewer than 16
// bytes, goes through the table from a zero register: the same remainder
// the bytes so far would leave.
__attribute__((target("pclmul,sse2"))) uint32_t FoldingCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512[1]), static_cast<long long>(kFold512[0]));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128[1]), static_cast<long long>(kFold128[0]));
  __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = Load(data + 16);
  __m128i x2 = Load(data + 32);
  __m128i x3 = Load(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; data += 64, size -= 64) {
    x0 = Fold(x0, k512, Load(data));
    x1 = Fold(x1, k512, Load(data + 16));
    x2 = Fold(x2, k512, Load(data + 32));
    x3 = Fold(x3, k512, Load(data + 48));
  }
  __m128i x = Fold(x0, k128, x1);
  x = Fold(x, k128, x2);
  x = Fold(x, k128, x3);
  for (; size >= 16; data += 16, size -= 16) x = Fold(x, k128, Load(data));
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  // zlib's crc32 inverts the register before and after: from 0xffffffff
  // it starts with a zero register, and the inversion at the end stays.
  return TableCrc32(TableCrc32(0xffffffffu, lane, sizeof lane), data, size);
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (size >= 64 && HasCarrylessMultiply()) return FoldingCrc32(crc, data, size);
#endif
  return TableCrc32(crc, data, size);
}

}  // namespace codecs
