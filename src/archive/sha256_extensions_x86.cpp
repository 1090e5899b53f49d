// The compression function with the x86 SHA extensions (Intel since Goldmont
// and Ice Lake, AMD since Zen): SHA256RNDS2 does two rounds, SHA256MSG1 and
// SHA256MSG2 four words of the message schedule. Chosen at run time, so that
// the updater runs on processors without them too.
#include <cpuid.h>
#include <immintrin.h>

#include "archive/sha256_blocks.h"

namespace archive::sha256 {

namespace {

// Four rounds on the state as the instructions hold it (a, b, e, f in one
// vector, c, d, g, h in the other), given W + K of the four. Each SHA256RNDS2
// takes the lower two words of its third operand and returns the new a, b,
// e, f; the old ones are then c, d, g, h.
[[gnu::target("sha,sse4.1,ssse3")]] inline void FourRounds(__m128i& abef, __m128i& cdgh, __m128i wk) {
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

[[gnu::target("sha,sse4.1,ssse3")]] void Blocks(State& state, const uint8_t* blocks, size_t count) {
  // The message's words are big-endian: each 4-byte group reversed.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // From a, b, c, d and e, f, g, h (the first word in the lowest lane) to
  // the instructions' order, the first word in the highest lane: f, e, b, a
  // and h, g, d, c.
  const __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

  for (; count > 0; --count, blocks += kBlockSize) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    // The schedule's last 16 words, four to a vector: w[i % 4] holds words
    // 4i to 4i + 3 once they are made.
    __m128i w[4];
#pragma GCC unroll 4
    for (size_t i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i) {
      if (i >= 4) {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16]: MSG1 adds the
        // s0 terms, the words t-7 come from two vectors, MSG2 the s1 terms.
        const __m128i t7 = _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4);
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]), t7);
        w[i % 4] = _mm_sha256msg2_epu32(partial, w[(i + 3) % 4]);
      }
      FourRounds(abef, cdgh,
                 _mm_add_epi32(w[i % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i]))));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Back to a, b, c, d and e, f, g, h.
  const __m128i abefInOrder = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(abefInOrder, ghcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(ghcd, abefInOrder, 8));
}

// Asked of the processor itself: not every compiler's __builtin_cpu_supports
// knows the SHA extensions.
bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
}

}  // namespace

BlockFunction ExtensionBlocks() {
  static const bool has = HasShaExtensions();
  return has ? &Blocks : nullptr;
}

}  // namespace archive::sha256
