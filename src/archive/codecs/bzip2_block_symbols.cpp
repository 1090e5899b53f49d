/*
 * Decodes the coded part of one bzip2 block in stream order: the byte-value map, the group count,
 * the selectors, the code-length tables, then the symbols. Each step leaves state that later steps
 * read. usedBytes_ and usedCount_ seed the move-to-front list and fix the end-of-block symbol.
 * groupCount_ bounds the selector positions and the number of tables, and selectors_ pick which
 * table decodes each group of symbols.
 */
#include "archive/codecs/bzip2_block_symbols.h"

#include <algorithm>
#include <cstring>

#include "archive/codecs/decoder.h"

namespace codecs::bzip2 {

BlockBytes BlockSymbolReader::Read(BitReader& reader, uint32_t* words, uint32_t maxSize) {
  // The alphabet is RUNA, RUNB, the move-to-front positions 1 to usedCount_-1, and end-of-block:
  // two more than the byte values in use.
  const uint32_t alphabetSize = ReadSymbolMap(reader) + 2;
  groupCount_ = reader.Take(3);
  if (groupCount_ < 2 || groupCount_ > kMaxGroups) throw DecodeError("bad number of Huffman tables");
  ReadSelectors(reader);
  ReadTables(reader, alphabetSize);
  return ReadSymbols(reader, words, maxSize);
}

uint32_t BlockSymbolReader::ReadSymbolMap(BitReader& reader) {
  usedCount_ = 0;
  const uint32_t ranges = reader.Take(16);
  for (uint32_t range = 0; range < 16; ++range) {
    // Each set bit of the first 16 names a range of 16 values, whose own 16-bit mask follows.
    // Range 4 with bit 0x4000 set adds value 65, so values come out ascending.
    if ((ranges & (0x8000u >> range)) == 0) continue;
    const uint32_t bytes = reader.Take(16);
    for (uint32_t i = 0; i < 16; ++i)
      if (bytes & (0x8000u >> i)) usedBytes_[usedCount_++] = static_cast<uint8_t>(range * 16 + i);
  }
  if (usedCount_ == 0) throw DecodeError("block uses no byte values");
  return usedCount_;
}

void BlockSymbolReader::ReadSelectors(BitReader& reader) {
  const uint32_t count = reader.Take(15);
  if (count == 0) throw DecodeError("block has no selectors");
  // Selectors are move-to-front coded in unary. Only as many as the largest
  // block can use are kept; the rest are read and dropped.
  uint8_t order[kMaxGroups] = {0, 1, 2, 3, 4, 5};
  for (uint32_t i = 0; i < count; ++i) {
    unsigned position = 0;
    // The number of 1 bits before a 0 is the group's move-to-front position. From {0,1,2,...},
    // bits 110 give group 2 and the order {2,0,1,...}.
    while (reader.Take(1)) {
      if (++position >= groupCount_) throw DecodeError("bad selector");
    }
    const uint8_t group = order[position];
    for (; position > 0; --position) order[position] = order[position - 1];
    order[0] = group;
    if (i < kMaxSelectors) selectors_[i] = group;
  }
  selectorCount_ = std::min(count, kMaxSelectors);
}

void BlockSymbolReader::ReadTables(BitReader& reader, uint32_t alphabetSize) {
  uint8_t lengths[kMaxAlphabetSize];
  for (unsigned t = 0; t < groupCount_; ++t) {
    // Code lengths are delta coded: a start value, then per symbol a series
    // of "1, up or down" steps ended by a 0.
    int length = static_cast<int>(reader.Take(5));
    for (uint32_t s = 0; s < alphabetSize; ++s) {
      for (;;) {
        // The check runs before every bit read, so the stored length is in range too. A start of
        // 5, then bits 10, then 0 gives 6.
        if (length < 1 || length > static_cast<int>(kMaxCodeLength)) throw DecodeError("bad Huffman code length");
        if (reader.Take(1) == 0) break;
        length += reader.Take(1) ? -1 : 1;
      }
      lengths[s] = static_cast<uint8_t>(length);
    }
    tables_[t].Build(lengths, alphabetSize);
  }
}

BlockBytes BlockSymbolReader::ReadSymbols(BitReader& reader, uint32_t* words, uint32_t maxSize) {
  BlockBytes result;
  uint8_t mtf[256];
  std::copy(usedBytes_.begin(), usedBytes_.begin() + usedCount_, mtf);
  const uint32_t endOfBlock = usedCount_ + 1;

  // The bit reader's fields are worked on as locals and written back after end-of-block, so the
  // caller resumes at the bit right after it.
  uint64_t bits = reader.bits;
  unsigned count = reader.count;
  const uint8_t* in = reader.in;
  InputBuffer& input = *reader.input;
  const uint8_t* inLimit = input.Limit();

  uint32_t size = 0;
  uint32_t run = 0;        // pending zero run: copies of the front byte
  unsigned runShift = 0;  // weight of the next RUNA/RUNB digit
  uint32_t group = 0;
  unsigned leftInGroup = 0;
  const HuffmanTable* table = nullptr;
  for (;;) {
    if (leftInGroup == 0) {
      if (group >= selectorCount_) throw DecodeError("block runs past its selectors");
      table = &tables_[selectors_[group++]];
      leftInGroup = kGroupSize;
    }
    --leftInGroup;
    if (count < kMaxCodeLength) {
      if (in > inLimit) {
        in = input.Refill(in);
        inLimit = input.Limit();
      }
      bits |= LoadBigEndian64(in) >> count;
      in += (63 - count) >> 3;
      count |= 56;
    }
    unsigned length;
    const uint32_t symbol = table->Decode(static_cast<uint32_t>(bits >> 32), length);
    bits <<= length;
    count -= length;

    // RUNA adds 1 times the digit weight and RUNB adds 2 times it. RUNB then RUNA gives 2 + 2 = 4
    // copies. Throwing once past maxSize also keeps runShift small.
    if (symbol < 2) {  // RUNA or RUNB: a digit of the run length in bijective base 2
      run += (symbol + 1) << runShift;
      ++runShift;
      if (run > maxSize) throw DecodeError("block too long");
      continue;
    }
    if (run != 0) {
      // The run is compared with the room left, not with size + run, so the sum cannot overflow.
      if (run > maxSize - size) throw DecodeError("block too long");
      const uint8_t byte = mtf[0];
      std::fill(words + size, words + size + run, uint32_t{byte});
      result.counts[byte] += run;
      size += run;
      run = 0;
      runShift = 0;
    }
    if (symbol == endOfBlock) break;
    if (size >= maxSize) throw DecodeError("block too long");
    // Symbol 2 is position 1; position 0 is reachable only as a run. The chosen byte moves to the
    // front.
    const uint32_t position = symbol - 1;
    const uint8_t byte = mtf[position];
    std::memmove(mtf + 1, mtf, position);
    mtf[0] = byte;
    words[size++] = byte;
    ++result.counts[byte];
  }

  reader.bits = bits;
  reader.count = count;
  reader.in = in;
  result.size = size;
  return result;
}

}  // namespace codecs::bzip2
