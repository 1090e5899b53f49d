#include "install/codecs/lzma_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__GNUC__)
#define LZMA_INLINE __attribute__((always_inline))
#define LZMA_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define LZMA_INLINE
#define LZMA_UNLIKELY(x) (x)
#endif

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

void FreeWindow(void* p) { std::free(p); }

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
  if (p.dictionarySize > kMaxDecoderMemory) throw DecodeError("LZMA dictionary too large");
  return p;
}

LzmaStream::LzmaStream(const LzmaProperties& properties, uint64_t outputSize, bool endMarker)
    : properties_(properties),
      outputSize_(outputSize),
      endMarker_(endMarker),
      windowSize_(0),
      window_(nullptr, FreeWindow) {
  if (properties.dictionarySize > kMaxDecoderMemory) throw DecodeError("LZMA dictionary too large");
  // The window never needs to hold more than the whole entry; a multiple of
  // 16 keeps the low bits of the window position equal to those of the
  // stream position.
  uint64_t need = std::min<uint64_t>(properties.dictionarySize, outputSize);
  need = std::max<uint64_t>(need, kMinWindow);
  need = (need + 15) & ~uint64_t{15};
  windowSize_ = static_cast<size_t>(need);
  window_.reset(static_cast<uint8_t*>(std::malloc(windowSize_)));
  if (!window_) throw std::bad_alloc();
  size_t probs = kLiteral + (kLiteralCoderSize << (properties.literalContextBits + properties.literalPositionBits));
  probabilities_.reset(new uint16_t[probs]);
  std::fill_n(probabilities_.get(), probs, static_cast<uint16_t>(kProbInit));
}

LzmaStream::~LzmaStream() = default;

// The hot loop keeps the coder's range, code and input position, the window
// position and the match state in plain locals; helpers written as macros
// (rather than lambdas capturing them by reference) let the compiler hold
// them in registers instead of reloading them through a closure.

// Pulls one more byte into the code when the range has become too narrow.
#define LZMA_NORMALIZE()                             \
  do {                                               \
    if (range < kTopValue) {                         \
      if (LZMA_UNLIKELY(in == inEnd)) {              \
        RangeInput::Span refilled = input.Refill(in); \
        in = refilled.cur;                           \
        inEnd = refilled.end;                        \
      }                                              \
      range <<= 8;                                   \
      code = (code << 8) | *in++;                    \
    }                                                \
  } while (0)

// Branching form for the decisions that steer the loop: LZMA_IF_BIT0(p) {
// LZMA_UPDATE0(p); ... } else { LZMA_UPDATE1(p); ... }
#define LZMA_IF_BIT0(p)                    \
  LZMA_NORMALIZE();                        \
  prob = *(p);                             \
  bound = (range >> kProbBits) * prob;     \
  if (code < bound)
#define LZMA_UPDATE0(p) \
  range = bound;        \
  *(p) = static_cast<uint16_t>(prob + ((kProbMax - prob) >> kMoveBits))
#define LZMA_UPDATE1(p) \
  range -= bound;       \
  code -= bound;        \
  *(p) = static_cast<uint16_t>(prob - (prob >> kMoveBits))

// One step down a bit tree: m becomes 2m or 2m + 1.
#define LZMA_TREE_STEP(p, m) \
  do {                       \
    LZMA_IF_BIT0((p) + (m)) { \
      LZMA_UPDATE0((p) + (m)); \
      (m) += (m);            \
    } else {                 \
      LZMA_UPDATE1((p) + (m)); \
      (m) += (m) + 1;        \
    }                        \
  } while (0)

// Branch-free decoding of one bit into t (0 or 1), for literal bits, which
// are too random for the branch predictor; the selects become conditional
// moves.
#define LZMA_BIT_FREE(p, t)                                                             \
  do {                                                                                  \
    LZMA_NORMALIZE();                                                                   \
    prob = *(p);                                                                        \
    bound = (range >> kProbBits) * prob;                                                \
    (t) = code >= bound ? 1u : 0u;                                                      \
    uint32_t mask_ = 0u - (t);                                                          \
    range = (t) ? range - bound : bound;                                                \
    code -= bound & mask_;                                                              \
    *(p) = static_cast<uint16_t>((t) ? prob - (prob >> kMoveBits)                       \
                                     : prob + ((kProbMax - prob) >> kMoveBits));        \
  } while (0)

void LzmaStream::Decode(RangeInput& input, ByteSink& sink) {
  if (outputSize_ == 0 && !endMarker_) return;

  if (input.Byte() != 0) throw DecodeError("LZMA stream does not start with a zero byte");
  uint32_t code = 0;
  for (int i = 0; i < 4; i++) code = code << 8 | input.Byte();
  uint32_t range = 0xFFFFFFFFu;
  if (code == range) throw DecodeError("LZMA stream damaged");

  RangeInput::Span span = input.Current();
  const uint8_t* in = span.cur;
  const uint8_t* inEnd = span.end;

  uint16_t* const probs = probabilities_.get();
  uint8_t* const win = window_.get();
  const size_t winSize = windowSize_;
  const unsigned lc = properties_.literalContextBits;
  const unsigned lcShift = 8 - lc;
  const uint32_t lpMask = (1u << properties_.literalPositionBits) - 1;
  const uint32_t pbMask = (1u << properties_.positionBits) - 1;
  const uint64_t outputSize = outputSize_;
  const bool endMarker = endMarker_;

  size_t pos = 0;       // next write in the window
  size_t written = 0;   // the window's bytes before this have gone to the sink
  uint64_t base = 0;    // stream position of window[0]
  bool full = false;    // whether the window has wrapped once
  size_t posLimit = 0;  // where the next piece, wrap or the end of the output is
  unsigned prevByte = 0;  // the last byte out, 0 before the first one

  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
  unsigned state = 0;
  uint32_t prob, bound;

  // At the end of a piece, a wrap of the window or the end of the output:
  // hands what is new in the window to the sink (in pieces, while the bytes
  // are still in the processor's cache for the sink's checksum and copy)
  // and works out the next limit. Sets `more` to false once the declared
  // output is complete.
#define LZMA_REACH_LIMIT(more)                                                              \
  do {                                                                                      \
    uint64_t done_ = base + pos;                                                            \
    if (done_ > outputSize) throw DecodeError("LZMA stream yields more data than the entry holds"); \
    if (pos - written >= kSinkPiece || pos == winSize) {                                    \
      sink.Write(win + written, pos - written);                                             \
      written = pos;                                                                        \
    }                                                                                       \
    if (pos == winSize) {                                                                   \
      base += winSize;                                                                      \
      pos = 0;                                                                              \
      written = 0;                                                                          \
      full = true;                                                                          \
    }                                                                                       \
    posLimit = static_cast<size_t>(                                                         \
        std::min<uint64_t>(std::min(winSize, written + kSinkPiece), outputSize - base));    \
    (more) = done_ < outputSize;                                                            \
  } while (0)

  for (;;) {
    if (LZMA_UNLIKELY(pos >= posLimit)) {
      bool more;
      LZMA_REACH_LIMIT(more);
      if (!more && !endMarker) break;
      // With an end marker, once the declared output is complete only the
      // marker may follow; anything else overruns and is caught at the next
      // limit.
    }
    const unsigned posState = static_cast<unsigned>(pos) & pbMask;

    uint16_t* pm = probs + kIsMatch + state * kPosStatesMax + posState;
    LZMA_IF_BIT0(pm) {
      LZMA_UPDATE0(pm);
      uint16_t* lit = probs + kLiteral +
                      kLiteralCoderSize * ((((static_cast<unsigned>(pos) & lpMask) << lc) + (prevByte >> lcShift)));
      unsigned symbol = 1, t;
      if (state < 7) {
        for (int i = 0; i < 8; i++) {
          LZMA_BIT_FREE(lit + symbol, t);
          symbol = (symbol << 1) | t;
        }
        state = state < 4 ? 0 : state - 3;
      } else {
        // Follow the byte at rep0 while the decoded bits agree with it:
        // `offs` is 0x100 while they do, which selects the probabilities
        // for the matching bit, and drops to 0 (the plain tree) at the first
        // disagreement.
        size_t src = pos > rep0 ? pos - rep0 - 1 : pos + winSize - rep0 - 1;
        unsigned match = win[src];
        unsigned offs = 0x100;
        for (int i = 0; i < 8; i++) {
          match <<= 1;
          unsigned mb = match & offs;
          LZMA_BIT_FREE(lit + offs + mb + symbol, t);
          symbol = (symbol << 1) | t;
          offs &= mb ^ (t - 1u);
        }
        state = state < 10 ? state - 3 : state - 6;
      }
      prevByte = symbol & 0xFFu;
      win[pos++] = static_cast<uint8_t>(prevByte);
      continue;
    }
    LZMA_UPDATE1(pm);

    unsigned len;
    uint16_t* lenProbs;
    uint16_t* pr = probs + kIsRep + state;
    LZMA_IF_BIT0(pr) {
      LZMA_UPDATE0(pr);
      lenProbs = probs + kMatchLen;
      state = state < 7 ? 7 : 10;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
    } else {
      LZMA_UPDATE1(pr);
      if (!full && pos == 0) throw DecodeError("LZMA repeated match at the start of the stream");
      pr = probs + kIsRepG0 + state;
      LZMA_IF_BIT0(pr) {
        LZMA_UPDATE0(pr);
        pr = probs + kIsRep0Long + state * kPosStatesMax + posState;
        LZMA_IF_BIT0(pr) {
          LZMA_UPDATE0(pr);
          state = state < 7 ? 9 : 11;
          size_t src = pos > rep0 ? pos - rep0 - 1 : pos + winSize - rep0 - 1;
          prevByte = win[src];
          win[pos++] = static_cast<uint8_t>(prevByte);
          continue;
        }
        LZMA_UPDATE1(pr);
      } else {
        LZMA_UPDATE1(pr);
        uint32_t dist;
        pr = probs + kIsRepG1 + state;
        LZMA_IF_BIT0(pr) {
          LZMA_UPDATE0(pr);
          dist = rep1;
        } else {
          LZMA_UPDATE1(pr);
          pr = probs + kIsRepG2 + state;
          LZMA_IF_BIT0(pr) {
            LZMA_UPDATE0(pr);
            dist = rep2;
          } else {
            LZMA_UPDATE1(pr);
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      lenProbs = probs + kRepLen;
      state = state < 7 ? 8 : 11;
    }

    // Length: two choice bits, then a 3-bit tree per position state for the
    // short lengths, a second one for the middle and an 8-bit tree.
    {
      unsigned m = 1;
      uint16_t* pc = lenProbs + kLenChoice;
      LZMA_IF_BIT0(pc) {
        LZMA_UPDATE0(pc);
        uint16_t* t = lenProbs + kLenLow + posState * 8;
        LZMA_TREE_STEP(t, m);
        LZMA_TREE_STEP(t, m);
        LZMA_TREE_STEP(t, m);
        len = m - 8;
      } else {
        LZMA_UPDATE1(pc);
        pc = lenProbs + kLenChoice2;
        LZMA_IF_BIT0(pc) {
          LZMA_UPDATE0(pc);
          uint16_t* t = lenProbs + kLenMid + posState * 8;
          LZMA_TREE_STEP(t, m);
          LZMA_TREE_STEP(t, m);
          LZMA_TREE_STEP(t, m);
          len = m;  // 8 + (m - 8)
        } else {
          LZMA_UPDATE1(pc);
          uint16_t* t = lenProbs + kLenHigh;
          for (int i = 0; i < 8; i++) LZMA_TREE_STEP(t, m);
          len = m - 256 + 16;
        }
      }
    }

    if (lenProbs == probs + kMatchLen) {
      // A new distance: a 6-bit slot, then direct bits and the align tree
      // or a reverse tree for the middle slots.
      unsigned lenState = len < 3 ? len : 3;
      uint16_t* ps = probs + kPosSlot + lenState * 64;
      unsigned slot = 1;
      for (int i = 0; i < 6; i++) LZMA_TREE_STEP(ps, slot);
      slot -= 64;
      uint32_t dist;
      if (slot < 4) {
        dist = slot;
      } else {
        unsigned direct = (slot >> 1) - 1;
        dist = (2u | (slot & 1)) << direct;
        if (slot < kEndPosModelIndex) {
          uint16_t* pp = probs + kSpecPos + dist - slot;
          unsigned m = 1;
          for (unsigned i = 0; i < direct; i++) {
            unsigned before = m;
            LZMA_TREE_STEP(pp, m);
            dist += (m - before - before) << i;
          }
        } else {
          uint32_t extra = 0;
          for (unsigned i = direct - kAlignBits; i != 0; i--) {
            LZMA_NORMALIZE();
            range >>= 1;
            code -= range;
            uint32_t t = 0u - (code >> 31);  // all ones when the bit is 0
            code += range & t;
            extra = (extra << 1) + (t + 1);
          }
          dist += extra << kAlignBits;
          uint16_t* pa = probs + kAlign;
          unsigned m = 1;
          for (unsigned i = 0; i < kAlignBits; i++) {
            unsigned before = m;
            LZMA_TREE_STEP(pa, m);
            dist += (m - before - before) << i;
          }
          if (dist == kEndMarkerDistance) {
            LZMA_NORMALIZE();
            if (base + pos != outputSize) throw DecodeError("LZMA end marker before the end of the entry");
            if (code != 0) throw DecodeError("LZMA stream damaged at its end");
            input.Advance(in);
            sink.Write(win + written, pos - written);
            return;
          }
        }
      }
      if (dist >= (full ? winSize : pos)) throw DecodeError("LZMA match distance out of range");
      rep0 = dist;
    }

    // Copy the match: straight when it neither wraps nor passes the limit.
    size_t n = len + kMatchMinLen;
    size_t src = pos > rep0 ? pos - rep0 - 1 : pos + winSize - rep0 - 1;
    if (LZMA_UNLIKELY(n > posLimit - pos || n > winSize - src)) {
      while (n != 0) {
        if (pos >= posLimit) {
          bool more;
          LZMA_REACH_LIMIT(more);
          if (!more) throw DecodeError("LZMA stream yields more data than the entry holds");
        }
        win[pos++] = win[src++];
        if (src == winSize) src = 0;
        n--;
      }
      prevByte = win[pos - 1];
      continue;
    }
    uint8_t* d = win + pos;
    const uint8_t* s = win + src;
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
    prevByte = win[pos - 1];
  }
#undef LZMA_REACH_LIMIT

  input.Advance(in);
  sink.Write(win + written, pos - written);
}

#undef LZMA_NORMALIZE
#undef LZMA_IF_BIT0
#undef LZMA_UPDATE0
#undef LZMA_UPDATE1
#undef LZMA_TREE_STEP
#undef LZMA_BIT_FREE

}  // namespace codecs
