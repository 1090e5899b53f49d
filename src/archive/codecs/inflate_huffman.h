#pragma once
// Table-driven decoding of the Huffman codes of deflated and enhanced deflated
// data. Codes
// are read least significant bit first; a primary table indexed by the next
// few bits resolves short codes at once and points to a subtable for longer
// ones.
#include <cstddef>
#include <cstdint>

namespace codecs::inflate {

// A table entry: the bits to consume in the low byte (the code and the extra
// bits that follow it, so that one shift takes both), the code's own length
// in the second (or, in a subtable pointer, its index bits), flags, and a
// 16-bit value (a literal byte, a base length or distance, a precode symbol,
// or the start of a subtable). A length or distance is then the base plus the
// consumed bits shifted right by the code's length.
namespace entry {
constexpr uint32_t kConsumeMask = 0x3f;
constexpr unsigned kCodeShift = 8;
constexpr uint32_t kCodeMask = 0x1f;
constexpr uint32_t kLiteral = 1u << 13;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kSpecial = 1u << 15;  // end of block, or a code that must not occur
constexpr unsigned kValueShift = 16;
constexpr uint32_t kEndOfBlock = kSpecial;
constexpr uint32_t kInvalid = kSpecial | (1u << kValueShift);

// A symbol's entry before its code is known: `extraBits` to consume.
constexpr uint32_t Make(uint32_t value, uint32_t extraBits, uint32_t flags = 0) {
  return value << kValueShift | extraBits | flags;
}
// The symbol's entry once its code of `length` bits is known.
constexpr uint32_t WithCode(uint32_t symbolEntry, unsigned length) {
  return symbolEntry + length + (length << kCodeShift);
}
}  // namespace entry

constexpr unsigned kMaxCodeLength = 15;

// Primary index bits and table sizes. A subtable needs at most
// 2^(15 - primary bits) entries, and there is at most one per symbol.
constexpr unsigned kLitLenPrimaryBits = 11;
constexpr unsigned kDistPrimaryBits = 8;
constexpr unsigned kPrecodePrimaryBits = 7;
constexpr size_t kMaxLitLenSymbols = 288;
constexpr size_t kMaxDistSymbols = 32;
constexpr size_t kPrecodeSymbols = 19;
constexpr size_t kLitLenTableSize =
    (size_t{1} << kLitLenPrimaryBits) + kMaxLitLenSymbols * (size_t{1} << (kMaxCodeLength - kLitLenPrimaryBits));
constexpr size_t kDistTableSize =
    (size_t{1} << kDistPrimaryBits) + kMaxDistSymbols * (size_t{1} << (kMaxCodeLength - kDistPrimaryBits));
constexpr size_t kPrecodeTableSize = size_t{1} << kPrecodePrimaryBits;  // codes are at most 7 bits

// What a set of code lengths that leaves bit patterns unused is worth.
enum class Incomplete {
  kAllowed,      // the unused patterns decode to entry::kInvalid
  kOneBitCode,   // refused, but for a single code of one bit (or none at all)
  kRefused,
};

// Fills `table` from the code lengths of `count` symbols; symbol s decodes to
// entry::WithCode(symbolEntries[s], its code length). Throws DecodeError when the
// lengths are over-subscribed, or incomplete where `incomplete` refuses it.
// Bit patterns that an incomplete set of lengths leaves unused decode to
// entry::kInvalid.
void BuildTable(const uint8_t* lengths, size_t count, const uint32_t* symbolEntries,
                unsigned primaryBits, uint32_t* table, size_t tableSize, Incomplete incomplete);

}  // namespace codecs::inflate
