#include "archive/codecs/inflater.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace codecs::inflate {
namespace {

constexpr uint64_t LowBits(unsigned count) { return (uint64_t{1} << count) - 1; }

// Copies a match of `length` bytes from `src`, `distance` bytes back, in whole
// words. May write up to 29 bytes past the end of the match.
[[gnu::always_inline]] inline void CopyMatch(uint8_t* dst, const uint8_t* src, uint32_t distance, uint32_t length) {
  uint8_t* const end = dst + length;
  if (distance >= 16) {
    // Most matches are short: their first 32 bytes go without a loop.
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
    if (length <= 32) return;
    dst += 32;
    src += 32;
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (distance >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
    if (length <= 16) return;
    dst += 16;
    src += 16;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
      // Kept a loop of words: vectorised, it would test for overlap (and
      // hold the negated distance in a register) on every match.
      asm("" : "+r"(src));
    } while (dst < end);
  } else {
    // The match repeats a pattern of `distance` bytes: a word of it repeated
    // is stored at steps of the largest multiple of the pattern that fits a
    // word. (The bytes loaded past the pattern are masked off.)
    static constexpr uint64_t kRepeat[8] = {0,
                                            0x0101010101010101,
                                            0x0001000100010001,
                                            0x0001000001000001,
                                            0x0000000100000001,
                                            0x0000010000000001,
                                            0x0001000000000001,
                                            0x0100000000000001};
    static constexpr uint8_t kStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
    const uint64_t word = (LoadLittleEndian64(src) & LowBits(8 * distance)) * kRepeat[distance];
    const size_t step = kStep[distance];
    do {
      StoreLittleEndian64(dst, word);
      dst += step;
    } while (dst < end);
  }
}

}  // namespace

Inflater::Inflater(const Format& format, ByteSource& source, ByteSink& sink, DecoderMemoryPool* memory)
    : format_(format),
      sink_(sink),
      input_(source),
      in_(input_.Begin()),
      ownMemory_(memory ? nullptr : new uint8_t[kTablesBytes + kBufferSize]),
      bmi2_(__builtin_cpu_supports("bmi2")) {
  uint8_t* const block = memory ? memory->Take(kTablesBytes + kBufferSize) : ownMemory_.get();
  tables_ = reinterpret_cast<uint32_t*>(block);
  buffer_ = block + kTablesBytes;
  out_ = buffer_ + kWindowSize;
  history_ = out_;
}

void Inflater::EnsureBits(unsigned count) {
  if (count_ >= count) return;
  if (in_ > input_.Limit()) in_ = input_.Refill(in_);
  bits_ |= LoadLittleEndian64(in_) << count_;
  in_ += (63 - count_) >> 3;
  count_ |= 56;
}

uint32_t Inflater::TakeBits(unsigned count) {
  EnsureBits(count);
  const auto value = static_cast<uint32_t>(bits_ & LowBits(count));
  bits_ >>= count;
  count_ -= count;
  return value;
}

void Inflater::Run() {
  bool finalBlock = false;
  while (!finalBlock) {
    finalBlock = TakeBits(1) != 0;
    switch (TakeBits(2)) {
      case 0:
        ReadStoredBlock();
        break;
      case 1:
        UseFixedCodes();
        DecodeCompressedBlock();
        break;
      case 2:
        ReadDynamicCodes();
        DecodeCompressedBlock();
        break;
      default:
        throw DecodeError("bad block type");
    }
  }
  input_.CheckConsumed(input_.Offset(in_) * 8 - count_);
  Flush();
}

void Inflater::Flush() {
  uint8_t* const start = buffer_ + kWindowSize;
  if (out_ > start) sink_.Write(start, static_cast<size_t>(out_ - start));
  const size_t keep = std::min(static_cast<size_t>(out_ - history_), format_.windowSize);
  std::memmove(start - keep, out_ - keep, keep);
  history_ = start - keep;
  out_ = start;
}

void Inflater::ReadStoredBlock() {
  const unsigned partial = count_ & 7;
  bits_ >>= partial;
  count_ -= partial;
  const uint32_t length = TakeBits(16);
  if (length != (~TakeBits(16) & 0xffff)) throw DecodeError("bad stored block length");
  uint8_t* const pieceEnd = buffer_ + kWindowSize + kPieceSize;

  uint32_t left = length;
  while (left > 0 && count_ >= 8) {  // whole bytes already taken into bits_
    if (out_ >= pieceEnd) Flush();
    *out_++ = static_cast<uint8_t>(bits_);
    bits_ >>= 8;
    count_ -= 8;
    --left;
  }
  if (left == 0) return;
  bits_ = 0;  // drop the look-ahead: the bytes are copied straight from in_
  while (left > 0) {
    if (out_ >= pieceEnd) Flush();
    size_t available = input_.Available(in_);
    if (available == 0) {
      if (input_.SourceDone()) throw DecodeError("compressed data is cut short");
      in_ = input_.Refill(in_);
      continue;
    }
    const size_t room = static_cast<size_t>(pieceEnd + kMaxMatchLength - out_);
    const size_t n = std::min({static_cast<size_t>(left), available, room});
    std::memcpy(out_, in_, n);
    out_ += n;
    in_ += n;
    left -= static_cast<uint32_t>(n);
  }
}

void Inflater::UseFixedCodes() {
  if (fixedCodesLoaded_) return;
  uint8_t lengths[kMaxLitLenSymbols + kMaxDistSymbols];
  std::fill(lengths, lengths + 144, uint8_t{8});
  std::fill(lengths + 144, lengths + 256, uint8_t{9});
  std::fill(lengths + 256, lengths + 280, uint8_t{7});
  std::fill(lengths + 280, lengths + 288, uint8_t{8});
  std::fill(lengths + 288, lengths + 320, uint8_t{5});
  BuildTable(lengths, kMaxLitLenSymbols, format_.symbols.litlen.data(), kLitLenPrimaryBits, tables_,
             kLitLenTableSize, Incomplete::kAllowed);
  BuildTable(lengths + kMaxLitLenSymbols, kMaxDistSymbols, format_.symbols.dist.data(), kDistPrimaryBits,
             tables_ + kDistTableStart, kDistTableSize, Incomplete::kAllowed);
  fixedCodesLoaded_ = true;
}

void Inflater::ReadDynamicCodes() {
  fixedCodesLoaded_ = false;
  const uint32_t litlenCount = TakeBits(5) + 257;
  const uint32_t distCount = TakeBits(5) + 1;
  const uint32_t precodeCount = TakeBits(4) + 4;
  if (litlenCount > format_.maxLitlenCount || distCount > format_.maxDistCount)
    throw DecodeError("too many literal/length or distance codes");
  const Incomplete incomplete = format_.completeCodes ? Incomplete::kOneBitCode : Incomplete::kAllowed;

  uint8_t precodeLengths[kPrecodeSymbols] = {};
  for (uint32_t i = 0; i < precodeCount; ++i)
    precodeLengths[kPrecodeOrder[i]] = static_cast<uint8_t>(TakeBits(3));
  uint32_t precodeTable[kPrecodeTableSize];
  BuildTable(precodeLengths, kPrecodeSymbols, format_.symbols.precode.data(), kPrecodePrimaryBits, precodeTable,
             kPrecodeTableSize, format_.completeCodes ? Incomplete::kRefused : Incomplete::kAllowed);

  uint8_t lengths[kMaxLitLenSymbols + kMaxDistSymbols];
  const uint32_t total = litlenCount + distCount;
  uint32_t i = 0;
  while (i < total) {
    EnsureBits(kPrecodePrimaryBits);
    const uint32_t e = precodeTable[bits_ & LowBits(kPrecodePrimaryBits)];
    if (e & entry::kSpecial) throw DecodeError("bad code length code");
    bits_ >>= e & entry::kConsumeMask;
    count_ -= e & entry::kConsumeMask;
    const uint32_t symbol = e >> entry::kValueShift;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat;
    if (symbol == 16) {
      if (i == 0) throw DecodeError("code length repeat without a previous length");
      value = lengths[i - 1];
      repeat = 3 + TakeBits(2);
    } else if (symbol == 17) {
      repeat = 3 + TakeBits(3);
    } else {
      repeat = 11 + TakeBits(7);
    }
    if (repeat > total - i) throw DecodeError("code lengths overflow");
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (lengths[kEndOfBlockSymbol] == 0) throw DecodeError("no end-of-block code");
  BuildTable(lengths, litlenCount, format_.symbols.litlen.data(), kLitLenPrimaryBits, tables_,
             kLitLenTableSize, incomplete);
  BuildTable(lengths + litlenCount, distCount, format_.symbols.dist.data(), kDistPrimaryBits, tables_ + kDistTableStart,
             kDistTableSize, incomplete);
}

void Inflater::DecodeCompressedBlock() {
  const bool longLengths = format_.windowSize > 32 * 1024;  // Deflate64
  if (bmi2_)
    DecodeCompressedBlockBmi2(longLengths);
  else
    DecodeCompressedBlockPlain(longLengths);
}

void Inflater::DecodeCompressedBlockPlain(bool longLengths) {
  if (longLengths)
    DecodeCompressedBlockInline<false, true>();
  else
    DecodeCompressedBlockInline<false, false>();
}

// The same loop where the processor has BMI2: its shifts take no flags, and
// the low bits of the bit buffer are one bzhi.
[[gnu::target("bmi2")]] void Inflater::DecodeCompressedBlockBmi2(bool longLengths) {
  if (longLengths)
    DecodeCompressedBlockInline<true, true>();
  else
    DecodeCompressedBlockInline<true, false>();
}

template <bool kBmi2, bool kLongLengths>
void Inflater::DecodeCompressedBlockInline() {
  // The hot loop works on local copies of the reader and writer state, so
  // that they stay in registers.
  uint64_t bits = bits_;
  // Only the low byte of `count` counts: a whole entry is subtracted from
  // it, which saves masking the entry's consume field.
  uint32_t count = count_;
  const uint8_t* in = in_;
  // Between two checks of the position the loop loads at most 15 bytes
  // (two refills).
  constexpr size_t kLoadsPerStep = 16;
  const uint8_t* inLimit = input_.LimitFor(kLoadsPerStep);
  uint8_t* out = out_;
  const uint8_t* history = history_;
  uint8_t* const pieceEnd = buffer_ + kWindowSize + kPieceSize;
  const uint32_t* const litlen = tables_;

  const auto checkInput = [&]() __attribute__((always_inline)) {
    if (in > inLimit) [[unlikely]] {
      if (input_.SourceDone()) throw DecodeError("compressed data is cut short");
      in = input_.Refill(in);
      inLimit = input_.LimitFor(kLoadsPerStep);
    }
  };
  // Tops the bit buffer up to at least 56 bits.
  const auto refill = [&]() __attribute__((always_inline)) {
    bits |= LoadLittleEndian64(in) << (count & 63);
    in += (~count & 63) >> 3;  // 63 - bits held
    count |= 56;
  };
  const auto consume = [&](uint32_t e) __attribute__((always_inline)) {
    bits >>= e & 63;
    count -= e;
  };
  // The low `n` bits of `bits`: one instruction with BMI2.
  const auto low = [&](uint32_t n) __attribute__((always_inline)) {
    if constexpr (kBmi2) {
      uint64_t r;
      asm("bzhi %2, %1, %0" : "=r"(r) : "r"(bits), "r"(uint64_t{n}));
      return r;
    } else {
      return bits & LowBits(n);
    }
  };
  static_assert(entry::kConsumeMask < 64 && entry::kCodeShift + 6 == 14 && entry::kLiteral == 1u << 13);
  // A base plus the extra bits behind the code, both consumed by the entry.
  // With BMI2 the entry itself is the bit count: bzhi reads only its low
  // byte (the bits to consume; the byte's top bits are clear), shrx only the
  // low six bits of the shifted entry (the code's length; the flag above it
  // is clear in a length or distance entry).
  const auto baseAndExtra = [&](uint32_t e) __attribute__((always_inline)) {
    if constexpr (kBmi2) {
      uint64_t consumed;
      asm("bzhi %2, %1, %0" : "=r"(consumed) : "r"(bits), "r"(uint64_t{e}));
      return (e >> entry::kValueShift) + static_cast<uint32_t>(consumed >> ((e >> entry::kCodeShift) & 63));
    } else {
      return (e >> entry::kValueShift) +
             static_cast<uint32_t>(low(e & entry::kConsumeMask) >> ((e >> entry::kCodeShift) & entry::kCodeMask));
    }
  };
  const auto subtableEntry = [&](const uint32_t* table, uint32_t e) __attribute__((always_inline)) {
    consume(e);
    return table[(e >> entry::kValueShift) + low((e >> entry::kCodeShift) & entry::kCodeMask)];
  };

  // Each step starts with at least 56 bits in `bits` and the literal/length
  // entry of the next code in `e`: the entry after a literal or a match is
  // looked up as soon as its bits are there, while the refill goes on.
  checkInput();
  refill();
  uint32_t e = litlen[bits & LowBits(kLitLenPrimaryBits)];
  for (;;) {
    checkInput();
    if (out >= pieceEnd) [[unlikely]] {
      out_ = out;
      Flush();
      out = out_;
      history = history_;
    }
    if (e & entry::kLiteral) {
      // A literal takes at most 15 bits: three fit before the refill, with
      // the primary bits of the next code.
      consume(e);
      *out++ = static_cast<uint8_t>(e >> entry::kValueShift);
      e = litlen[bits & LowBits(kLitLenPrimaryBits)];
      if (e & entry::kLiteral) {
        consume(e);
        *out++ = static_cast<uint8_t>(e >> entry::kValueShift);
        e = litlen[bits & LowBits(kLitLenPrimaryBits)];
        if (e & entry::kLiteral) {
          consume(e);
          *out++ = static_cast<uint8_t>(e >> entry::kValueShift);
          e = litlen[bits & LowBits(kLitLenPrimaryBits)];
        }
      }
      refill();
      continue;
    }
    if (e & entry::kSubtable) [[unlikely]] {
      e = subtableEntry(litlen, e);
      if (e & entry::kLiteral) {
        consume(e);
        *out++ = static_cast<uint8_t>(e >> entry::kValueShift);
        e = litlen[bits & LowBits(kLitLenPrimaryBits)];
        refill();
        continue;
      }
    }
    if (e & entry::kSpecial) [[unlikely]] {
      if ((e >> entry::kValueShift) != 0) throw DecodeError("bad literal/length code");
      consume(e);  // end of block
      break;
    }
    const uint32_t length = baseAndExtra(e);
    consume(e);

    // A distance code and its extra bits take up to 29 bits; only after
    // Deflate64's longest length code (31 bits) may fewer be left.
    if (kLongLengths && static_cast<uint8_t>(count) < 29) [[unlikely]]
      refill();
    e = litlen[kDistTableStart + (bits & LowBits(kDistPrimaryBits))];
    if (e & entry::kSubtable) [[unlikely]]
      e = subtableEntry(litlen + kDistTableStart, e);
    if (e & entry::kSpecial) [[unlikely]] throw DecodeError("bad distance code");
    const uint32_t distance = baseAndExtra(e);
    consume(e);
    // Never before the buffer: `out` stays a whole window behind its start.
    const uint8_t* const from = out - distance;
    if (from < history) [[unlikely]]
      throw DecodeError("match reaches before the start of the data");
    // Most matches leave the primary bits of the next code in `bits`.
    if (static_cast<uint8_t>(count) >= kLitLenPrimaryBits) [[likely]] {
      e = litlen[bits & LowBits(kLitLenPrimaryBits)];
      refill();
    } else {
      refill();
      e = litlen[bits & LowBits(kLitLenPrimaryBits)];
    }
    CopyMatch(out, from, distance, length);
    out += length;
  }

  bits_ = bits;
  count_ = static_cast<uint8_t>(count);
  in_ = in;
  out_ = out;
}

}  // namespace codecs::inflate
