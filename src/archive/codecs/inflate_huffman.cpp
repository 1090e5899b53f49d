#include "archive/codecs/inflate_huffman.h"

#include <algorithm>
#include <array>

#include "archive/codecs/decoder.h"

namespace codecs::inflate {
namespace {

uint32_t Reverse(uint32_t code, unsigned length) {
  uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Stores `value` at every index whose low `length` bits are `reversedCode`.
void Replicate(uint32_t* table, size_t size, uint32_t reversedCode, unsigned length, uint32_t value) {
  for (size_t i = reversedCode; i < size; i += size_t{1} << length) table[i] = value;
}

}  // namespace

void BuildTable(const uint8_t* lengths, size_t count, const uint32_t* symbolEntries,
                unsigned primaryBits, uint32_t* table, size_t tableSize, Incomplete incomplete) {
  std::array<uint32_t, kMaxCodeLength + 1> perLength{};
  for (size_t s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeLength) throw DecodeError("bad Huffman code length");
    ++perLength[lengths[s]];
  }
  int64_t left = 1;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = left * 2 - perLength[len];
    if (left < 0) throw DecodeError("over-subscribed Huffman code");
  }
  if (left > 0 && incomplete != Incomplete::kAllowed) {
    unsigned longestLength = kMaxCodeLength;
    while (longestLength > 0 && perLength[longestLength] == 0) --longestLength;
    if (incomplete == Incomplete::kRefused || longestLength > 1) throw DecodeError("incomplete Huffman code");
  }

  // Canonical codes: shorter codes first, and within one length by symbol.
  std::array<uint32_t, kMaxCodeLength + 2> nextCode{};
  uint32_t code = 0;
  perLength[0] = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + perLength[len - 1]) << 1;
    nextCode[len] = code;
  }
  std::array<uint32_t, kMaxLitLenSymbols> codes{};
  for (size_t s = 0; s < count; ++s)
    if (lengths[s] != 0) codes[s] = nextCode[lengths[s]]++;

  const size_t primarySize = size_t{1} << primaryBits;
  std::fill(table, table + primarySize, entry::kInvalid);

  // Longest code under each primary prefix decides the size of its subtable.
  std::array<uint8_t, size_t{1} << kLitLenPrimaryBits> longest{};
  for (size_t s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len > primaryBits) {
      const uint32_t prefix = Reverse(codes[s] >> (len - primaryBits), primaryBits);
      longest[prefix] = static_cast<uint8_t>(std::max<unsigned>(longest[prefix], len));
    }
  }

  size_t nextSubtable = primarySize;
  for (size_t s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const uint32_t value = symbolEntries[s] | len;
    if (len <= primaryBits) {
      Replicate(table, primarySize, Reverse(codes[s], len), len, value);
      continue;
    }
    const uint32_t prefix = Reverse(codes[s] >> (len - primaryBits), primaryBits);
    const unsigned subBits = longest[prefix] - primaryBits;
    if ((table[prefix] & entry::kSubtable) == 0) {
      const size_t subSize = size_t{1} << subBits;
      if (nextSubtable + subSize > tableSize) throw DecodeError("Huffman table too large");
      std::fill(table + nextSubtable, table + nextSubtable + subSize, entry::kInvalid);
      table[prefix] = entry::Make(static_cast<uint32_t>(nextSubtable), subBits, entry::kSubtable) | primaryBits;
      nextSubtable += subSize;
    }
    const size_t subStart = table[prefix] >> entry::kValueShift;
    const unsigned rest = len - primaryBits;
    const uint32_t restCode = Reverse(codes[s] & ((1u << rest) - 1), rest);
    Replicate(table + subStart, size_t{1} << subBits, restCode, rest, value);
  }
}

}  // namespace codecs::inflate
