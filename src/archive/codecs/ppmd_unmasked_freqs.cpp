#include "archive/codecs/ppmd_unmasked_freqs.h"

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
// A step reads 96 bytes from a state of the list.
static_assert(kStatesPerStep * sizeof(PpmdState) - sizeof(PpmdState) <= PpmdMemory::kReadSlack);

// Two 16-byte loads, 48 bytes apart, as the halves of one vector.
[[gnu::target("avx2")]] __m256i LoadHalves(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

// Per step: the 16 states' symbol and frequency bytes gathered into 16-bit
// lanes (symbol low, frequency high), the symbols looked up in the mask,
// the frequency kept where the symbol is, the lanes past the list cleared,
// and the lanes' bytes summed into the block's total in four parts. The
// mask becomes a 256-bit map of the symbols kept, looked up by byte
// shuffles in 16-byte halves: the map's byte (symbol / 8), then its bit.
[[gnu::target("avx2")]] uint32_t VectorSum(const PpmdState* stats, unsigned count, const uint8_t* charMask,
                                         uint64_t (*blockTotals)[4], uint16_t (*blockFreqs)[16]) {
  int mapWords[8];
  for (unsigned i = 0; i < 8; i++)
    mapWords[i] = _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(charMask + 32 * i)));
  const __m256i map = _mm256_setr_epi32(mapWords[0], mapWords[1], mapWords[2], mapWords[3], mapWords[4], mapWords[5],
                                        mapWords[6], mapWords[7]);
  const __m256i mapLow = _mm256_permute2x128_si256(map, map, 0x00);
  const __m256i mapHigh = _mm256_permute2x128_si256(map, map, 0x11);
  const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64,
                                         -128, 0, 0, 0, 0, 0, 0, 0, 0);
  // Eight states are 48 bytes, three 16-byte loads; each half of a step
  // takes the first two bytes of its states from them.
  const __m256i fromFirst = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7,
                                             12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i fromSecond = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
  const __m256i fromThird = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
  const __m256i laneIndex = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const auto* p = reinterpret_cast<const uint8_t*>(stats);
  __m256i total = _mm256_setzero_si256();
  for (unsigned left = count;; p += kStatesPerStep * sizeof(PpmdState), left -= kStatesPerStep, blockTotals++,
                              blockFreqs++) {
    const __m256i pairs = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(LoadHalves(p), fromFirst),
                                                          _mm256_shuffle_epi8(LoadHalves(p + 16), fromSecond)),
                                          _mm256_shuffle_epi8(LoadHalves(p + 32), fromThird));
    // A shuffle gives 0 for an index with its top bit set: the saturating
    // add sends the other half's indexes there.
    const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(pairs, 3), _mm256_set1_epi8(0x1F));
    const __m256i toTop = _mm256_set1_epi8(0x70);
    const __m256i toLow = _mm256_adds_epu8(byteIndex, toTop);
    const __m256i toHigh = _mm256_adds_epu8(_mm256_xor_si256(byteIndex, _mm256_set1_epi8(0x10)), toTop);
    const __m256i mapByte =
        _mm256_or_si256(_mm256_shuffle_epi8(mapLow, toLow), _mm256_shuffle_epi8(mapHigh, toHigh));
    const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(pairs, _mm256_set1_epi8(7)));
    const __m256i kept = _mm256_cmpeq_epi8(_mm256_and_si256(mapByte, bit), bit);
    const __m256i inList = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(left)), laneIndex);
    const __m256i freqs = _mm256_and_si256(_mm256_and_si256(pairs, _mm256_slli_epi16(kept, 8)), inList);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(*blockFreqs), freqs);
    const __m256i sums = _mm256_sad_epu8(freqs, _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(*blockTotals), sums);
    total = _mm256_add_epi64(total, sums);
    if (left <= kStatesPerStep) break;
  }
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
  return static_cast<uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// The lane of a block where the running total of its frequencies first
// exceeds target, and in *before the total of the lanes before it.
[[gnu::target("avx2")]] unsigned VectorFindInBlock(const uint16_t* blockFreqs, uint32_t target, uint32_t* before) {
  const __m256i freqs = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blockFreqs)), 8);
  // Running totals: three shifted adds within each half of eight lanes.
  __m256i sums = _mm256_add_epi16(freqs, _mm256_slli_si256(freqs, 2));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 4));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 8));
  // The upper half adds the lower half's total.
  const __m256i lowTotal = _mm256_shuffle_epi8(sums, _mm256_set1_epi16(0x0F0E));
  sums = _mm256_add_epi16(sums, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
  const auto past = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpgt_epi16(sums, _mm256_set1_epi16(static_cast<short>(target)))));
  const unsigned lane = static_cast<unsigned>(__builtin_ctz(past)) / 2;
  alignas(32) uint16_t before16[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(before16), _mm256_sub_epi16(sums, freqs));
  *before = before16[lane];
  return lane;
}

#endif

}  // namespace

PpmdUnmaskedFreqs::PpmdUnmaskedFreqs(bool allowVector) : vectorised_(false) {
#ifdef QX_PPMD_VECTOR
  vectorised_ = allowVector && __builtin_cpu_supports("avx2");
#else
  (void)allowVector;
#endif
}

uint32_t PpmdUnmaskedFreqs::Sum(const PpmdState* stats, unsigned count, const uint8_t* charMask) {
#ifdef QX_PPMD_VECTOR
  if (vectorised_) return VectorSum(stats, count, charMask, blockTotals_, blockFreqs_);
#endif
  return ScalarSum(stats, count, charMask);
}

PpmdState* PpmdUnmaskedFreqs::Find(PpmdState* stats, const uint8_t* charMask, uint32_t target, uint32_t* low) const {
  PpmdState* s = stats;
  uint32_t before = 0;
#ifdef QX_PPMD_VECTOR
  if (vectorised_) {
    unsigned block = 0;
    for (;; block++) {
      const uint64_t* parts = blockTotals_[block];
      const auto blockTotal = static_cast<uint32_t>(parts[0] + parts[1] + parts[2] + parts[3]);
      if (target < before + blockTotal) break;
      before += blockTotal;
    }
    uint32_t inBlock;
    const unsigned lane = VectorFindInBlock(blockFreqs_[block], target - before, &inBlock);
    *low = before + inBlock;
    return stats + block * kBlock + lane;
  }
#endif
  for (;; ++s) {
    const uint32_t freq = s->freq & charMask[s->symbol];
    if (target < before + freq) break;
    before += freq;
  }
  *low = before;
  return s;
}

}  // namespace codecs
