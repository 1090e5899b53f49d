#include "install/codecs/ppmd_unmasked_freqs.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QX_PPMD_VECTOR 1
#endif

namespace codecs {
namespace {

// Two running sums, since the loop's adds would otherwise wait on each
// other.
uint32_t ScalarSum(const PpmdState* s, unsigned count, const uint8_t* charMask) {
  uint32_t even = 0, odd = 0;
  if ((count & 1) != 0) {
    even = s->freq & charMask[s->symbol];
    s++;
  }
  for (count >>= 1; count != 0; count--, s += 2) {
    even += s[0].freq & charMask[s[0].symbol];
    odd += s[1].freq & charMask[s[1].symbol];
  }
  return even + odd;
}

#ifdef QX_PPMD_VECTOR

constexpr unsigned kStatesPerStep = PpmdUnmaskedFreqs::kBlock;
// A step reads 128 bytes from a state of the list.
static_assert(128 - sizeof(PpmdState) <= PpmdMemory::kReadSlack);

// Per step: the 16 states' symbol and frequency bytes gathered into 16-bit
// lanes (symbol low, frequency high), the symbols looked up in the 256-byte
// mask as four 64-byte tables, the frequency kept where the mask is 0xFF,
// and the lanes' bytes summed.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] uint32_t VectorSum(const PpmdState* stats, unsigned count,
                                                                   const uint8_t* charMask, uint64_t (*blockTotals)[8]) {
  const auto* p = reinterpret_cast<const uint8_t*>(stats);
  const __m512i mask0 = _mm512_loadu_si512(charMask);
  const __m512i mask1 = _mm512_loadu_si512(charMask + 64);
  const __m512i mask2 = _mm512_loadu_si512(charMask + 128);
  const __m512i mask3 = _mm512_loadu_si512(charMask + 192);
  // The first two bytes of state k are 16-bit word 3k.
  const __m512i stateWords = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 42, 39, 36, 33,
                                              30, 27, 24, 21, 18, 15, 12, 9, 6, 3, 0);
  __m512i total = _mm512_setzero_si512();
  for (unsigned left = count;; p += kStatesPerStep * sizeof(PpmdState), left -= kStatesPerStep, blockTotals++) {
    const __m512i pairs =
        _mm512_permutex2var_epi16(_mm512_loadu_si512(p), stateWords, _mm512_loadu_si512(p + 64));
    // The byte permutes look at each byte's low seven bits; the symbol's
    // top bit picks the upper two tables.
    const __m512i low = _mm512_permutex2var_epi8(mask0, pairs, mask1);
    const __m512i high = _mm512_permutex2var_epi8(mask2, pairs, mask3);
    const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(pairs), low, high);
    const __mmask32 lanes = left >= kStatesPerStep ? 0xFFFFu : (1u << left) - 1;
    const __m512i freqs = _mm512_maskz_mov_epi16(lanes, _mm512_and_si512(pairs, _mm512_slli_epi16(looked, 8)));
    const __m512i sums = _mm512_sad_epu8(freqs, _mm512_setzero_si512());
    _mm512_storeu_si512(*blockTotals, sums);
    total = _mm512_add_epi64(total, sums);
    if (left <= kStatesPerStep) break;
  }
  // The sums are in the low four lanes.
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, total);
  return static_cast<uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

#endif

}  // namespace

PpmdUnmaskedFreqs::PpmdUnmaskedFreqs(bool allowVector) : vectorised_(false) {
#ifdef QX_PPMD_VECTOR
  vectorised_ = allowVector && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
#else
  (void)allowVector;
#endif
}

uint32_t PpmdUnmaskedFreqs::Sum(const PpmdState* stats, unsigned count, const uint8_t* charMask) {
#ifdef QX_PPMD_VECTOR
  if (vectorised_) return VectorSum(stats, count, charMask, blockTotals_);
#endif
  return ScalarSum(stats, count, charMask);
}

PpmdState* PpmdUnmaskedFreqs::Find(PpmdState* stats, const uint8_t* charMask, uint32_t target, uint32_t* low) const {
  PpmdState* s = stats;
  uint32_t before = 0;
  if (vectorised_) {
    for (const uint64_t* block : blockTotals_) {
      const auto blockTotal = static_cast<uint32_t>(block[0] + block[1] + block[2] + block[3]);
      if (target < before + blockTotal) break;
      before += blockTotal;
      s += kBlock;
    }
  }
  for (;; ++s) {
    const uint32_t freq = s->freq & charMask[s->symbol];
    if (target < before + freq) break;
    before += freq;
  }
  *low = before;
  return s;
}

}  // namespace codecs
