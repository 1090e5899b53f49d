#include "archive/codecs/inflate_huffman.h"

#include <array>
#include <cstring>

#include "archive/codecs/decoder.h"

namespace codecs::inflate {
namespace {

constexpr std::array<uint8_t, 256> MakeByteReversal() {
  std::array<uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned v = 0;
    for (unsigned i = 0; i < 8; ++i) v |= ((b >> i) & 1u) << (7 - i);
    r[b] = static_cast<uint8_t>(v);
  }
  return r;
}
constexpr std::array<uint8_t, 256> kByteReversal = MakeByteReversal();

// A code of at most 15 bits, lowest bit first as the stream sends it.
inline uint32_t Reverse(uint32_t code, unsigned length) {
  const uint32_t r = uint32_t{kByteReversal[code & 0xff]} << 8 | kByteReversal[(code >> 8) & 0xff];
  return r >> (16 - length);
}

}  // namespace

void BuildTable(const uint8_t* lengths, size_t count, const uint32_t* symbolEntries,
                unsigned primaryBits, uint32_t* table, size_t tableSize, Incomplete incomplete) {
  std::array<uint16_t, kMaxCodeLength + 1> perLength{};
  for (size_t s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeLength) throw DecodeError("bad Huffman code length");
    ++perLength[lengths[s]];
  }
  int32_t left = 1;
  unsigned longestLength = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = left * 2 - perLength[len];
    if (left < 0) throw DecodeError("over-subscribed Huffman code");
    if (perLength[len] != 0) longestLength = len;
  }
  if (left > 0 && incomplete != Incomplete::kAllowed) {
    if (incomplete == Incomplete::kRefused || longestLength > 1) throw DecodeError("incomplete Huffman code");
  }

  // The symbols in canonical order: by code length, then by symbol. Their
  // codes are then consecutive numbers, shifted left where the length grows.
  std::array<uint16_t, kMaxCodeLength + 2> start{};
  for (unsigned len = 1; len <= kMaxCodeLength; ++len)
    start[len + 1] = static_cast<uint16_t>(start[len] + perLength[len]);
  std::array<uint16_t, kMaxLitLenSymbols> sorted;
  for (size_t s = 0; s < count; ++s)
    if (lengths[s] != 0) sorted[start[lengths[s]]++] = static_cast<uint16_t>(s);
  const size_t used = start[kMaxCodeLength];  // start[len] is now the end of length len

  // Primary table: the codes of each length go into a table of 2^length
  // entries, which is then doubled for the next length, so that every code
  // fills all the entries its bits lead to without strided stores.
  size_t filled = 1;
  table[0] = entry::kInvalid;
  size_t i = 0;
  uint32_t code = 0;
  unsigned len = 1;
  for (; len <= primaryBits && len <= longestLength; ++len) {
    std::memcpy(table + filled, table, filled * sizeof *table);
    filled *= 2;
    for (; i < start[len]; ++i, ++code) {
      const uint16_t s = sorted[i];
      table[Reverse(code, len)] = entry::WithCode(symbolEntries[s], len);
    }
    code <<= 1;
  }
  const size_t primarySize = size_t{1} << primaryBits;
  for (; filled < primarySize; filled *= 2) std::memcpy(table + filled, table, filled * sizeof *table);
  if (i == used) return;

  // Longer codes: those that share their first primaryBits bits are
  // consecutive, and go into one subtable that the longest of them decides.
  struct Long {
    uint32_t code;
    unsigned length;
  };
  std::array<Long, kMaxLitLenSymbols> longCodes;
  size_t longCount = 0;
  for (; len <= longestLength; ++len) {
    for (; i < start[len]; ++i, ++code) longCodes[longCount++] = {code, len};
    code <<= 1;
  }
  size_t nextSubtable = primarySize;
  size_t k = 0;
  const size_t firstSymbol = used - longCount;
  while (k < longCount) {
    const Long& first = longCodes[k];
    const uint32_t prefix = first.code >> (first.length - primaryBits);
    size_t end = k + 1;
    while (end < longCount && (longCodes[end].code >> (longCodes[end].length - primaryBits)) == prefix) ++end;
    const unsigned subBits = longCodes[end - 1].length - primaryBits;
    const size_t subSize = size_t{1} << subBits;
    if (nextSubtable + subSize > tableSize) throw DecodeError("Huffman table too large");
    uint32_t* const sub = table + nextSubtable;
    for (size_t j = 0; j < subSize; ++j) sub[j] = entry::kInvalid;
    table[Reverse(prefix, primaryBits)] =
        entry::Make(static_cast<uint32_t>(nextSubtable), primaryBits, entry::kSubtable) | subBits << entry::kCodeShift;
    nextSubtable += subSize;
    for (; k < end; ++k) {
      const unsigned rest = longCodes[k].length - primaryBits;
      const uint32_t value = entry::WithCode(symbolEntries[sorted[firstSymbol + k]], rest);
      for (size_t j = Reverse(longCodes[k].code & ((1u << rest) - 1), rest); j < subSize; j += size_t{1} << rest)
        sub[j] = value;
    }
  }
}

}  // namespace codecs::inflate
