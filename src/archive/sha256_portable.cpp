// The compression function in plain C++, for every processor.
#include "archive/sha256_blocks.h"

namespace archive::sha256 {

namespace {

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t BigEndianWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// One round with the working words passed in their roles of this round: the
// caller turns the names instead of moving eight words each round. Only d
// and h change: d becomes the new e, h the new a.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t kw) {
  const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
  const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

void Compress(State& state, const uint8_t* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = BigEndianWord(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (size_t t = 0; t < 64; t += 8) {
    Round(a, b, c, d, e, f, g, h, kRound[t] + w[t]);
    Round(h, a, b, c, d, e, f, g, kRound[t + 1] + w[t + 1]);
    Round(g, h, a, b, c, d, e, f, kRound[t + 2] + w[t + 2]);
    Round(f, g, h, a, b, c, d, e, kRound[t + 3] + w[t + 3]);
    Round(e, f, g, h, a, b, c, d, kRound[t + 4] + w[t + 4]);
    Round(d, e, f, g, h, a, b, c, kRound[t + 5] + w[t + 5]);
    Round(c, d, e, f, g, h, a, b, kRound[t + 6] + w[t + 6]);
    Round(b, c, d, e, f, g, h, a, kRound[t + 7] + w[t + 7]);
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

}  // namespace

void PortableBlocks(State& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += kBlockSize) Compress(state, blocks);
}

}  // namespace archive::sha256
