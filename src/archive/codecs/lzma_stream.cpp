#include "archive/codecs/lzma_stream.h"

#include <algorithm>
#include <cstring>

namespace codecs {
namespace {

constexpr uint32_t kTopValue = 1u << 24;
constexpr unsigned kProbBits = 11;
constexpr uint32_t kProbMax = 1u << kProbBits;
constexpr uint32_t kProbInit = kProbMax / 2;
constexpr unsigned kMoveBits = 5;

constexpr unsigned kStates = 12;
constexpr unsigned kPosStatesMax = 16;
constexpr unsigned kEndPosModelIndex = 14;
constexpr unsigned kFullDistances = 128;
constexpr unsigned kAlignBits = 4;
constexpr unsigned kMatchMinLen = 2;
constexpr uint32_t kEndMarkerDistance = 0xFFFFFFFFu;

// Length coder: two choice bits, then a 3-bit tree per position state for
// the short lengths, a second one for the middle and an 8-bit tree.
constexpr unsigned kLenChoice = 0;
constexpr unsigned kLenChoice2 = 1;
constexpr unsigned kLenLow = 2;
constexpr unsigned kLenMid = kLenLow + kPosStatesMax * 8;
constexpr unsigned kLenHigh = kLenMid + kPosStatesMax * 8;
constexpr unsigned kLenCoderSize = kLenHigh + 256;

// Where each group of probabilities starts in the one table.
constexpr unsigned kIsMatch = 0;
constexpr unsigned kIsRep = kIsMatch + kStates * kPosStatesMax;
constexpr unsigned kIsRepG0 = kIsRep + kStates;
constexpr unsigned kIsRepG1 = kIsRepG0 + kStates;
constexpr unsigned kIsRepG2 = kIsRepG1 + kStates;
constexpr unsigned kIsRep0Long = kIsRepG2 + kStates;
constexpr unsigned kPosSlot = kIsRep0Long + kStates * kPosStatesMax;
constexpr unsigned kSpecPos = kPosSlot + 4 * 64;
constexpr unsigned kAlign = kSpecPos + 1 + kFullDistances - kEndPosModelIndex;
constexpr unsigned kMatchLen = kAlign + (1u << kAlignBits);
constexpr unsigned kRepLen = kMatchLen + kLenCoderSize;
constexpr unsigned kLiteral = kRepLen + kLenCoderSize;
constexpr unsigned kLiteralCoderSize = 0x300;

constexpr size_t kMinWindow = 4096;
// Decoded bytes go to the sink in pieces of this size.
constexpr size_t kSinkPiece = 256 * 1024;

// Unaligned loads and stores of the window for the match copy.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The range decoder reads at most this many input bytes per symbol, so the
// read position is checked once per symbol: one byte per modelled bit at
// most (a far match has 22 of them, with the end marker's last
// normalisation 23), and at most 5 for its up to 26 direct bits.
constexpr size_t kMaxSymbolBytes = 32;
static_assert(kMaxSymbolBytes <= InputBuffer::kPadding);

[[noreturn, gnu::noinline, gnu::cold]] void Fail(const char* what) { throw DecodeError(what); }

// `ifAtLeast` when code >= bound, else `ifBelow`. On x86-64 a compare and a
// conditional move: compilers make a branch of the plain select, and the
// bits decided here (literals and tree bits) are too unpredictable for one.
[[gnu::always_inline]] inline uint32_t Choose(uint32_t code, uint32_t bound, uint32_t ifAtLeast, uint32_t ifBelow) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm("cmpl %[bound], %[code]\n\tcmovael %[ifAtLeast], %[result]"
      : [result] "+r"(ifBelow)
      : [code] "r"(code), [bound] "r"(bound), [ifAtLeast] "r"(ifAtLeast)
      : "cc");
  return ifBelow;
#else
  const uint32_t atLeast = 0u - static_cast<uint32_t>(code >= bound);
  return (ifAtLeast & atLeast) | (ifBelow & ~atLeast);
#endif
}

// The binary range decoder: range, code and the read position. Every step
// is inlined into the one decoding loop, where the three stay in registers.
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;

  // Shifts in the next input byte once the range has become too narrow.
  [[gnu::always_inline]] void Normalise() {
    if (range < kTopValue) {
      range <<= 8;
      code = code << 8 | *in++;
    }
  }

  // One bit with its adaptive probability, for the bits that choose what
  // comes next (match or literal, which kind of match), where the decoding
  // branches anyway.
  [[gnu::always_inline]] unsigned DecodeBit(uint16_t& probability) {
    Normalise();
    const uint32_t p = probability;
    const uint32_t bound = (range >> kProbBits) * p;
    if (code < bound) {
      range = bound;
      probability = static_cast<uint16_t>(p + ((kProbMax - p) >> kMoveBits));
      return 0;
    }
    range -= bound;
    code -= bound;
    probability = static_cast<uint16_t>(p - (p >> kMoveBits));
    return 1;
  }

  // Bits of even probability, most significant first.
  [[gnu::always_inline]] uint32_t DirectBits(unsigned count) {
    uint32_t value = 0;
    for (; count != 0; count--) {
      Normalise();
      range >>= 1;
      code -= range;
      const uint32_t zero = 0u - (code >> 31);  // all ones when the bit is 0
      code += range & zero;
      value = (value << 1) + (zero + 1);
    }
    return value;
  }

  // A bit decided without a branch: the code before it and the bound it
  // was compared with, from which the caller picks whatever depends on the
  // bit, each with a conditional move.
  struct Decision {
    uint32_t code;
    uint32_t bound;
    unsigned Bit() const { return code >= bound; }
    uint32_t Pick(uint32_t ifOne, uint32_t ifZero) const { return Choose(code, bound, ifOne, ifZero); }
  };

  // One bit without a branch, for the literals and the trees. `p` is the
  // probability's value, loaded ahead by the caller: with the probabilities
  // of both children loaded while a bit is being decided, only the
  // multiplication, the compare and the conditional moves stay on the
  // chain from one bit to the next.
  [[gnu::always_inline]] Decision SelectBit(uint16_t& probability, uint32_t p) {
    Normalise();
    const Decision d{code, (range >> kProbBits) * p};
    const uint32_t raised = p + ((kProbMax - p) >> kMoveBits);
    const uint32_t lowered = p - (p >> kMoveBits);
    probability = static_cast<uint16_t>(d.Pick(lowered, raised));
    code = d.Pick(d.code - d.bound, d.code);
    range = d.Pick(range - d.bound, d.bound);
    return d;
  }

  // One step down a tree whose node m has the children 2m and 2m + 1:
  // decides m's bit (p its probability), then moves m to the child chosen
  // and p to that child's probability. Both children's are loaded first;
  // the last bit of a tree is decided with SelectBit alone, so that no
  // load goes past the tree.
  [[gnu::always_inline]] unsigned TreeStep(uint16_t* probabilities, unsigned& m, uint32_t& p) {
    const uint32_t p0 = probabilities[2 * m], p1 = probabilities[2 * m + 1];
    const Decision d = SelectBit(probabilities[m], p);
    m = d.Pick(2 * m + 1, 2 * m);
    p = d.Pick(p1, p0);
    return d.Bit();
  }

  // A value of kBits bits, most significant first.
  template <unsigned kBits>
  [[gnu::always_inline]] unsigned BitTree(uint16_t* probabilities) {
    unsigned m = 1;
    uint32_t p = probabilities[1];
    for (unsigned i = 0; i + 1 < kBits; i++) TreeStep(probabilities, m, p);
    m = m * 2 + SelectBit(probabilities[m], p).Bit();
    return m - (1u << kBits);
  }

  // The same tree walked with the least significant bit first; bits >= 1.
  [[gnu::always_inline]] uint32_t ReverseBitTree(uint16_t* probabilities, unsigned bits) {
    unsigned m = 1;
    uint32_t p = probabilities[1];
    uint32_t value = 0;
    unsigned i = 0;
    for (; i + 1 < bits; i++) value |= TreeStep(probabilities, m, p) << i;
    return value | (SelectBit(probabilities[m], p).Bit() << i);
  }

  // A literal byte, decoded bit by bit down its tree: Literal the plain
  // tree, MatchedLiteral right after a match, while the byte at rep0
  // predicts it. `predicted` is 0x100 while the decoded bits agree with
  // that byte, which selects its probabilities for the matching bit, and
  // drops to 0 (the plain tree) at the first disagreement. Both children's
  // probabilities are loaded while a bit is being decided.
  [[gnu::always_inline]] unsigned Literal(uint16_t* probabilities) { return LiteralBits(probabilities, 0, 0); }

  [[gnu::always_inline]] unsigned MatchedLiteral(uint16_t* probabilities, unsigned matchByte) {
    return LiteralBits(probabilities, matchByte, 0x100);
  }

  [[gnu::always_inline]] unsigned LiteralBits(uint16_t* probabilities, unsigned matchByte, unsigned predicted) {
    unsigned symbol = 1;
    matchByte <<= 1;
    unsigned index = predicted + (matchByte & predicted) + symbol;
    uint32_t p = probabilities[index];
    for (int i = 0; i < 7; i++) {
      const unsigned matchBit = matchByte & predicted;
      const unsigned nextMatchByte = matchByte << 1;
      // After a 0, the prediction holds if the byte had a 0 here; after a 1, if it had a 1.
      const unsigned predicted0 = predicted & ~matchBit;
      const unsigned predicted1 = predicted & matchBit;
      const unsigned index0 = predicted0 + (nextMatchByte & predicted0) + 2 * symbol;
      const unsigned index1 = predicted1 + (nextMatchByte & predicted1) + 2 * symbol + 1;
      const uint32_t p0 = probabilities[index0], p1 = probabilities[index1];
      const Decision d = SelectBit(probabilities[index], p);
      symbol = symbol * 2 + d.Bit();
      predicted = d.Pick(predicted1, predicted0);
      index = d.Pick(index1, index0);
      p = d.Pick(p1, p0);
      matchByte = nextMatchByte;
    }
    symbol = symbol * 2 + SelectBit(probabilities[index], p).Bit();
    return symbol & 0xFFu;
  }

  // A match length less the minimum: two choice bits, then a 3-bit tree
  // per position state for the short lengths, a second one for the middle
  // and an 8-bit tree.
  [[gnu::always_inline]] unsigned Length(uint16_t* probabilities, unsigned posState) {
    if (!DecodeBit(probabilities[kLenChoice])) return BitTree<3>(probabilities + kLenLow + posState * 8);
    if (!DecodeBit(probabilities[kLenChoice2])) return 8 + BitTree<3>(probabilities + kLenMid + posState * 8);
    return 16 + BitTree<8>(probabilities + kLenHigh);
  }
};

// The decoding state of one stream: the range decoder, the match state and
// the window, all held in one local object whose members the compiler keeps
// in registers. The window goes to the sink in pieces and whenever it wraps.
struct LzmaCoder {
  RangeDecoder rc;
  const uint8_t* inputLimit;  // the read position may be here before a symbol
  InputBuffer& input;
  uint16_t* const probabilities;
  uint8_t* const window;
  const size_t windowSize;
  const unsigned literalContextBits;
  const size_t literalPositionMask;
  const size_t positionMask;
  const uint64_t outputSize;
  ByteSink& sink;

  size_t pos = 0;          // next write in the window
  size_t limit = 0;        // where the next piece, wrap or the end of the output is
  size_t written = 0;      // the window's bytes before this have gone to the sink
  uint64_t base = 0;       // stream position of window[0]
  bool full = false;       // whether the window has wrapped once
  unsigned prevByte = 0;   // the last byte out, 0 before the first one
  unsigned state = 0;      // what the last symbols were, 0..11
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // the last four distances

  // Takes in more input when the read position is past the limit. Once all
  // input is in, that position is past the end of the data.
  [[gnu::always_inline]] void CheckInput() {
    if (rc.in <= inputLimit) [[likely]]
      return;
    if (!input.SourceDone()) rc.in = input.Refill(rc.in);
    input.CheckConsumed(input.Offset(rc.in) * 8);
    inputLimit = input.LimitFor(kMaxSymbolBytes);
  }

  // The stream opens with a zero byte and the first four bytes of the code.
  [[gnu::always_inline]] void Start() {
    CheckInput();
    if (*rc.in++ != 0) Fail("LZMA stream does not start with a zero byte");
    rc.range = 0xFFFFFFFFu;
    rc.code = 0;
    for (int i = 0; i < 4; i++) rc.code = rc.code << 8 | *rc.in++;
    if (rc.code == rc.range) Fail("LZMA stream damaged");
  }

  [[gnu::always_inline]] unsigned PosState() const { return static_cast<unsigned>(pos & positionMask); }

  // Where in the window the byte `distance + 1` back is.
  [[gnu::always_inline]] size_t Source(uint32_t distance) const {
    return pos > distance ? pos - distance - 1 : pos + windowSize - distance - 1;
  }

  [[gnu::always_inline]] void Put(unsigned byte) {
    prevByte = byte;
    window[pos++] = static_cast<uint8_t>(byte);
  }

  // At the end of a piece, a wrap of the window or the end of the output:
  // hands what is new in the window to the sink (in pieces, while the bytes
  // are still in the processor's cache for the sink's checksum and copy)
  // and works out the next limit. Returns whether more output is due.
  bool ReachLimit() {
    const uint64_t done = base + pos;
    if (done > outputSize) Fail("LZMA stream yields more data than the entry holds");
    if (pos - written >= kSinkPiece || pos == windowSize) {
      sink.Write(window + written, pos - written);
      written = pos;
    }
    if (pos == windowSize) {
      base += windowSize;
      pos = 0;
      written = 0;
      full = true;
    }
    limit = static_cast<size_t>(std::min<uint64_t>(std::min(windowSize, written + kSinkPiece), outputSize - base));
    return done < outputSize;
  }

  // A literal: its probabilities are picked by the low bits of the position
  // and the high bits of the byte before; after a match the byte at rep0
  // predicts it.
  [[gnu::always_inline]] void Literal() {
    uint16_t* const literal =
        probabilities + kLiteral +
        kLiteralCoderSize * (((pos & literalPositionMask) << literalContextBits) + (prevByte >> (8 - literalContextBits)));
    if (state < 7) {
      Put(rc.Literal(literal));
      state = state < 4 ? 0 : state - 3;
    } else {
      Put(rc.MatchedLiteral(literal, window[Source(rep0)]));
      state = state < 10 ? state - 3 : state - 6;
    }
  }

  // The distance of a new match: a 6-bit slot per length, then direct bits
  // and the align tree, or a reverse tree for the middle slots. A far
  // match's source is asked for from memory as soon as only the align bits
  // are left, which move it by less than a cache line: the copy would
  // otherwise wait for it in full.
  [[gnu::always_inline]] uint32_t Distance(unsigned length) {
    const unsigned lengthState = std::min(length, 3u);
    const unsigned slot = rc.BitTree<6>(probabilities + kPosSlot + lengthState * 64);
    if (slot < 4) return slot;
    const unsigned direct = (slot >> 1) - 1;
    const uint32_t base = (2u | (slot & 1)) << direct;
    if (slot < kEndPosModelIndex) return base + rc.ReverseBitTree(probabilities + kSpecPos + base - slot, direct);
    const uint32_t high = base + (rc.DirectBits(direct - kAlignBits) << kAlignBits);
    const size_t source = Source(high + (1u << kAlignBits) / 2);
    if (source < windowSize) __builtin_prefetch(window + source);  // damaged data may reach past it
    return high + rc.ReverseBitTree(probabilities + kAlign, kAlignBits);
  }

  // A match with a new distance, which moves the older ones down.
  [[gnu::always_inline]] void Match(uint32_t distance) {
    if (distance >= (full ? windowSize : pos)) Fail("LZMA match distance out of range");
    rep3 = rep2;
    rep2 = rep1;
    rep1 = rep0;
    rep0 = distance;
    state = state < 7 ? 7 : 10;
  }

  // A match at one of the last four distances (rep0..rep3), which moves to
  // the front. Returns false for the short rep, one byte from rep0, which
  // is then already out; true for a match whose length follows.
  [[gnu::always_inline]] bool Rep(unsigned posState) {
    if (!full && pos == 0) Fail("LZMA repeated match at the start of the stream");
    if (!rc.DecodeBit(probabilities[kIsRepG0 + state])) {
      if (!rc.DecodeBit(probabilities[kIsRep0Long + state * kPosStatesMax + posState])) {
        Put(window[Source(rep0)]);
        state = state < 7 ? 9 : 11;
        return false;
      }
    } else {
      uint32_t distance;
      if (!rc.DecodeBit(probabilities[kIsRepG1 + state])) {
        distance = rep1;
      } else {
        if (!rc.DecodeBit(probabilities[kIsRepG2 + state])) {
          distance = rep2;
        } else {
          distance = rep3;
          rep3 = rep2;
        }
        rep2 = rep1;
      }
      rep1 = rep0;
      rep0 = distance;
    }
    state = state < 7 ? 8 : 11;
    return true;
  }

  // Copies `n` bytes from rep0 back: straight when the match neither wraps
  // nor passes the limit, else byte by byte through the limits.
  [[gnu::always_inline]] void CopyMatch(size_t n) {
    const size_t src = Source(rep0);
    if (n > limit - pos || n > windowSize - src) [[unlikely]] {
      CopyMatchAcrossLimits(src, n);
      return;
    }
    uint8_t* d = window + pos;
    const uint8_t* s = window + src;
    pos += n;
    // Matches are mostly short, too short for a call to a library copy.
    // Nothing is written outside the match: the bytes after it may still
    // be history.
    if (rep0 >= n - 1) {
      // Every byte copied is older than the match (in a wrapped window the
      // source may sit just after it), so loading all of a piece before
      // storing it gives the right bytes even where the two share room.
      if (n <= 8) {
        if (n >= 4) {
          uint32_t a = Load32(s), b = Load32(s + n - 4);
          Store32(d, a);
          Store32(d + n - 4, b);
        } else {
          uint16_t a = Load16(s), b = Load16(s + n - 2);
          Store16(d, a);
          Store16(d + n - 2, b);
        }
      } else if (n <= 16) {
        uint64_t a = Load64(s), b = Load64(s + n - 8);
        Store64(d, a);
        Store64(d + n - 8, b);
      } else if (n <= 32) {
        uint64_t a = Load64(s), b = Load64(s + 8), c = Load64(s + n - 16), e = Load64(s + n - 8);
        Store64(d, a);
        Store64(d + 8, b);
        Store64(d + n - 16, c);
        Store64(d + n - 8, e);
      } else {
        std::memmove(d, s, n);
      }
    } else if (rep0 >= 7) {
      // Overlapping, at least eight back: each block reads only bytes
      // already final, and so does the last, which may cover some of the
      // one before it again.
      uint8_t* const end = d + n;
      for (; n >= 8; n -= 8, d += 8, s += 8) Store64(d, Load64(s));
      if (n != 0) Store64(end - 8, Load64(s + n - 8));
    } else if (rep0 == 0) {
      // A run of the previous byte.
      const uint64_t v = *s * 0x0101010101010101u;
      if (n >= 8) {
        uint8_t* const end = d + n;
        for (; n >= 8; n -= 8, d += 8) Store64(d, v);
        if (n != 0) Store64(end - 8, v);
      } else {
        for (; n != 0; n--) *d++ = static_cast<uint8_t>(v);
      }
    } else {
      do {
        *d++ = *s++;
      } while (--n);
    }
    prevByte = window[pos - 1];
  }

  void CopyMatchAcrossLimits(size_t src, size_t n) {
    for (; n != 0; n--) {
      if (pos >= limit && !ReachLimit()) Fail("LZMA stream yields more data than the entry holds");
      Put(window[src++]);
      if (src == windowSize) src = 0;
    }
  }

  // The end marker must come right after the declared output and close the
  // range coder.
  [[gnu::always_inline]] void EndMarker() {
    rc.Normalise();
    if (base + pos != outputSize) Fail("LZMA end marker before the end of the entry");
    if (rc.code != 0) Fail("LZMA stream damaged at its end");
  }

  // Output complete: the input must have held every byte the decoding
  // read, and the rest of the window goes to the sink.
  [[gnu::always_inline]] void Finish() {
    input.CheckConsumed(input.Offset(rc.in) * 8);
    sink.Write(window + written, pos - written);
  }
};

}  // namespace

LzmaProperties ParseLzmaProperties(const uint8_t bytes[5]) {
  unsigned d = bytes[0];
  if (d >= 9 * 5 * 5) throw DecodeError("LZMA properties out of range");
  LzmaProperties p;
  p.literalContextBits = d % 9;
  d /= 9;
  p.literalPositionBits = d % 5;
  p.positionBits = d / 5;
  p.dictionarySize = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
                     static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
  return p;
}

LzmaStream::LzmaStream(const LzmaProperties& properties, uint64_t outputSize, bool endMarker,
                       DecoderMemoryPool& memory)
    : properties_(properties),
      outputSize_(outputSize),
      endMarker_(endMarker),
      windowSize_(0),
      window_(nullptr) {
  if (properties.dictionarySize > kMaxDecoderMemory) throw DecodeError("LZMA dictionary too large");
  // The window never needs to hold more than the whole entry; a multiple of
  // 16 keeps the low bits of the window position equal to those of the
  // stream position.
  uint64_t need = std::min<uint64_t>(properties.dictionarySize, outputSize);
  need = std::max<uint64_t>(need, kMinWindow);
  need = (need + 15) & ~uint64_t{15};
  windowSize_ = static_cast<size_t>(need);
  window_ = memory.Take(windowSize_);
  size_t probs = kLiteral + (kLiteralCoderSize << (properties.literalContextBits + properties.literalPositionBits));
  probabilities_.reset(new uint16_t[probs]);
  std::fill_n(probabilities_.get(), probs, static_cast<uint16_t>(kProbInit));
}

LzmaStream::~LzmaStream() = default;

void LzmaStream::Decode(InputBuffer& input, const uint8_t* position, ByteSink& sink) {
  if (outputSize_ == 0 && !endMarker_) return;
  LzmaCoder c{{0, 0, position},
              input.LimitFor(kMaxSymbolBytes),
              input,
              probabilities_.get(),
              window_,
              windowSize_,
              properties_.literalContextBits,
              (size_t{1} << properties_.literalPositionBits) - 1,
              (size_t{1} << properties_.positionBits) - 1,
              outputSize_,
              sink};
  c.Start();
  uint16_t* const probs = probabilities_.get();
  for (;;) {
    if (c.pos >= c.limit) [[unlikely]] {
      // With an end marker, once the declared output is complete only the
      // marker may follow; anything else overruns and is caught at the next
      // limit.
      if (!c.ReachLimit() && !endMarker_) break;
    }
    c.CheckInput();
    const unsigned posState = c.PosState();
    if (!c.rc.DecodeBit(probs[kIsMatch + c.state * kPosStatesMax + posState])) {
      c.Literal();
      continue;
    }
    unsigned length;
    if (!c.rc.DecodeBit(probs[kIsRep + c.state])) {
      length = c.rc.Length(probs + kMatchLen, posState);
      const uint32_t distance = c.Distance(length);
      if (distance == kEndMarkerDistance) {
        c.EndMarker();
        break;
      }
      c.Match(distance);
    } else {
      if (!c.Rep(posState)) continue;
      length = c.rc.Length(probs + kRepLen, posState);
    }
    c.CopyMatch(length + kMatchMinLen);
  }
  c.Finish();
}

}  // namespace codecs
