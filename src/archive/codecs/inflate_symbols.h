#pragma once
// What the literal/length and distance symbols of deflated and enhanced
// deflated (Deflate64) data mean, and how far each format lets its headers
// go. The two differ only in the window (32 KiB or 64 KiB), in length symbol
// 285 (258 without extra bits, or base 3 with 16 extra bits) and in distance
// symbols 30 and 31 (unused, or 14 extra bits each).
#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/codecs/inflate_huffman.h"

namespace codecs::inflate {

// The history both formats keep: Deflate64's 64 KiB, which covers Deflate's 32 KiB.
constexpr size_t kWindowSize = 64 * 1024;
constexpr uint32_t kMaxMatchLength = 3 + 0xffff;
constexpr size_t kEndOfBlockSymbol = 256;

struct SymbolTables {
  std::array<uint32_t, kMaxLitLenSymbols> litlen;
  std::array<uint32_t, kMaxDistSymbols> dist;
  std::array<uint32_t, kPrecodeSymbols> precode;
};

// The table entries of one format, and what its dynamic block headers may
// declare.
struct Format {
  SymbolTables symbols;
  size_t windowSize;        // how far back a match may reach
  uint32_t maxLitlenCount;  // literal/length code lengths in a header
  uint32_t maxDistCount;    // distance code lengths in a header
  // Deflate as zlib reads it: a header's codes must be complete, but for a
  // single literal/length or distance code of one bit.
  bool completeCodes;
};

constexpr Format MakeFormat(bool deflate64) {
  constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  Format f{};
  SymbolTables& t = f.symbols;
  for (uint32_t s = 0; s < 256; ++s) t.litlen[s] = entry::Make(s, 0, entry::kLiteral);
  t.litlen[kEndOfBlockSymbol] = entry::kEndOfBlock;
  for (uint32_t i = 0; i < 29; ++i) t.litlen[257 + i] = entry::Make(kLengthBase[i], kLengthExtra[i]);
  if (deflate64) t.litlen[285] = entry::Make(3, 16);
  t.litlen[286] = entry::kInvalid;
  t.litlen[287] = entry::kInvalid;
  uint32_t base = 1;
  for (uint32_t d = 0; d < kMaxDistSymbols; ++d) {
    const uint32_t extra = d < 4 ? 0 : d / 2 - 1;
    t.dist[d] = d < 30 || deflate64 ? entry::Make(base, extra) : entry::kInvalid;
    base += 1u << extra;
  }
  for (uint32_t s = 0; s < kPrecodeSymbols; ++s) t.precode[s] = entry::Make(s, 0);
  f.maxLitlenCount = deflate64 ? 288 : 286;
  f.maxDistCount = deflate64 ? 32 : 30;
  f.completeCodes = !deflate64;
  f.windowSize = deflate64 ? 64 * 1024 : 32 * 1024;
  return f;
}

inline constexpr Format kDeflate = MakeFormat(false);
inline constexpr Format kDeflate64 = MakeFormat(true);

// Order in which the code lengths of the precode are stored.
inline constexpr std::array<uint8_t, kPrecodeSymbols> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace codecs::inflate
