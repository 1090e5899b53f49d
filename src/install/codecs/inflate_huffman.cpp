/*
 * Builds a two-level table for reading Huffman codes bit by bit from the low end: canonical codes
 * are assigned from the code lengths and bit-reversed, and each code of at most `primary_bits`
 * fills every primary slot it prefixes. Longer codes go into subtables laid out after the primary
 * part, one per primary prefix, sized by the longest code under that prefix. Each symbol entry is
 * its `symbol_entries` value ORed with its code length, and slots no code reaches stay
 * `entry::kInvalid`.
 */
#include "install/codecs/inflate_huffman.h"

#include <algorithm>
#include <array>

#include "install/codecs/decoder.h"

namespace codecs::inflate {
namespace {

// Reverses the low `length` bits so a code can index the table by its bits in the order they are
// read, e.g. 0b110 with length 3 becomes 0b011.
uint32_t Reverse(uint32_t code, unsigned length) {
  uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Stores `value` at every index whose low `length` bits are `reversed_code`.
void Replicate(uint32_t* table, size_t size, uint32_t reversed_code, unsigned length, uint32_t value) {
  for (size_t i = reversed_code; i < size; i += size_t{1} << length) table[i] = value;
}

}  // namespace

void BuildTable(const uint8_t* lengths, size_t count, const uint32_t* symbol_entries,
                unsigned primary_bits, uint32_t* table, size_t table_size, Incomplete incomplete) {
  std::array<uint32_t, kMaxCodeLength + 1> per_length{};
  for (size_t s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeLength) throw DecodeError("bad Huffman code length");
    ++per_length[lengths[s]];
  }
  // `left` counts the codes still free at each length; lengths {1,2,2} give 2-1=1, then 2-2=0, a
  // complete code.
  int64_t left = 1;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = left * 2 - per_length[len];
    if (left < 0) throw DecodeError("over-subscribed Huffman code");
  }
  if (left > 0 && incomplete != Incomplete::kAllowed) {
    unsigned longest_length = kMaxCodeLength;
    while (longest_length > 0 && per_length[longest_length] == 0) --longest_length;
    // Unless refused outright, an incomplete code passes only when it has no lengths or only
    // one-bit codes.
    if (incomplete == Incomplete::kRefused || longest_length > 1) throw DecodeError("incomplete Huffman code");
  }

  // Canonical codes: shorter codes first, and within one length by symbol.
  std::array<uint32_t, kMaxCodeLength + 2> next_code{};
  uint32_t code = 0;
  // Unused symbols are counted at length 0 and must not shift the first codes.
  per_length[0] = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    // Lengths {2,1,3,3} give first codes 0, 2, 6, so the symbols get 10, 0, 110 and 111.
    code = (code + per_length[len - 1]) << 1;
    next_code[len] = code;
  }
  std::array<uint32_t, kMaxLitLenSymbols> codes{};
  for (size_t s = 0; s < count; ++s)
    if (lengths[s] != 0) codes[s] = next_code[lengths[s]]++;

  const size_t primary_size = size_t{1} << primary_bits;
  std::fill(table, table + primary_size, entry::kInvalid);

  // Longest code under each primary prefix decides the size of its subtable.
  std::array<uint8_t, size_t{1} << kLitLenPrimaryBits> longest{};
  for (size_t s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len > primary_bits) {
      const uint32_t prefix = Reverse(codes[s] >> (len - primary_bits), primary_bits);
      longest[prefix] = static_cast<uint8_t>(std::max<unsigned>(longest[prefix], len));
    }
  }

  size_t next_subtable = primary_size;
  for (size_t s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const uint32_t value = symbol_entries[s] | len;
    if (len <= primary_bits) {
      Replicate(table, primary_size, Reverse(codes[s], len), len, value);
      continue;
    }
    const uint32_t prefix = Reverse(codes[s] >> (len - primary_bits), primary_bits);
    const unsigned sub_bits = longest[prefix] - primary_bits;
    // The first long code under a prefix makes its subtable, bounded by `table_size`.
    if ((table[prefix] & entry::kSubtable) == 0) {
      const size_t sub_size = size_t{1} << sub_bits;
      if (next_subtable + sub_size > table_size) throw DecodeError("Huffman table too large");
      std::fill(table + next_subtable, table + next_subtable + sub_size, entry::kInvalid);
      table[prefix] = entry::Make(static_cast<uint32_t>(next_subtable), sub_bits, entry::kSubtable) | primary_bits;
      next_subtable += sub_size;
    }
    const size_t sub_start = table[prefix] >> entry::kValueShift;
    const unsigned rest = len - primary_bits;
    // The code's remaining low bits, reversed, index the subtable; codes shorter than the longest
    // under the prefix fill every slot they match.
    const uint32_t rest_code = Reverse(codes[s] & ((1u << rest) - 1), rest);
    Replicate(table + sub_start, size_t{1} << sub_bits, rest_code, rest, value);
  }
}

}  // namespace codecs::inflate
