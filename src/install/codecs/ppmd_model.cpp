/*
 * Decodes a PPM-compressed byte stream: a tree of contexts, each with a list of symbol states and
 * frequencies, drives a range decoder that is held in rc_. StartDecoding loads the first four code
 * bytes, each DecodeSymbol call returns one byte (or kDamaged or kEndMark), and FinishDecoding
 * hands the consumed input position back. After a symbol is found, the Update functions adjust its
 * frequency and reach UpdateModel, which adds the symbol to longer contexts and links new
 * successor contexts through CreateSuccessors or ReduceOrder. minContext_, maxContext_,
 * foundState_, orderFall_, runLength_ and prevSuccess_ carry the model state from one call to the
 * next. When memory_ runs out, RestoreModel undoes the partial update and then either restarts the
 * model or cuts it down.
 */
#include "install/codecs/ppmd_model.h"

#include <cstring>
#include <utility>

namespace codecs {
namespace {

// A state whose freq rises above this sends Update1, Update1_0 and Update2 into Rescale.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kUnitSize = PpmdMemory::kUnitSize;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// Binary contexts use a 14-bit probability scale (16384), which matches the `range >>= 14` in
// DecodeSymbol.
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
// Normalisation shifts a byte in while low and low+range share their top byte (kTop = 2^24), or
// while range is below kBot = 2^15.
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Flag bits of a context.
constexpr uint8_t kFlagRescaled = 0x04;
constexpr uint8_t kFlagHighSymbol = 0x08;  // some symbol is 0x40 or above
constexpr uint8_t kFlagHighFound = 0x10;   // the symbol that made it was

// The 0x08 bit is OR'd into context flags, and those flags are added straight into the SEE and
// binary table indexes.
uint8_t HighSymbolFlag(uint8_t symbol) { return symbol >= 0x40 ? kFlagHighSymbol : 0; }

// Rounded summ/128: adds 32, then shifts right by 7. For example, 1000 gives (1000+32)>>7 = 8.
unsigned GetMean(unsigned summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

PpmdModel::PpmdModel(uint32_t memorySize, unsigned maxOrder, RestoreMethod restoreMethod)
    : memory_(memorySize), maxOrder_(maxOrder), restoreMethod_(restoreMethod) {
  // Maps a suffix's numStats to a column step: 0, 2, 4 for 2..10, and 6 for 11 and above. The
  // values are even so that prevSuccess_ (0 or 1) can be added in the low bit.
  ns2BinIndex_[0] = 0 << 1;
  ns2BinIndex_[1] = 1 << 1;
  std::memset(ns2BinIndex_ + 2, 2 << 1, 9);
  std::memset(ns2BinIndex_ + 11, 3 << 1, 256 - 11);

  // Identity for 0..4; after that each value repeats one more time than the previous one: [5]=5,
  // [6..7]=6, [8..10]=7, [11..14]=8, and so on.
  unsigned i = 0;
  for (; i < 5; i++) ns2Index_[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, k = 1; i < 260; i++) {
    ns2Index_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 4;
  }

  // dummySee_ is returned by MakeEscFreq for the 256-symbol context, whose SEE counters are never
  // adapted.
  RestartModel();
  dummySee_.shift = kPeriodBits;
  dummySee_.summ = 0;
  dummySee_.count = 64;
}

void PpmdModel::RestartModel() {
  memory_.Reset();
  orderFall_ = maxOrder_;
  // Starts negative: maxOrder 6 gives 0u-7 = 0xFFFFFFF9. Bit 31 then makes `(runLength_>>26)&0x20`
  // in DecodeSymbol add 0x20 until enough successes bring the value back to zero.
  runLength_ = initRunLength_ = 0u - (maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  prevSuccess_ = 0;

  // The order-0 context with all 256 symbols, in the top unit.
  memory_.hiUnit_ -= kUnitSize;
  // The state lists are sized at two states per unit, so 256 states take 128 units from loUnit_.
  minContext_ = maxContext_ = reinterpret_cast<PpmdContext*>(memory_.hiUnit_);
  minContext_->suffix = 0;
  minContext_->numStats = 255;
  minContext_->flags = 0;
  // 256 symbols with freq 1, plus 1 for the escape.
  minContext_->summFreq = 256 + 1;
  foundState_ = reinterpret_cast<PpmdState*>(memory_.loUnit_);
  memory_.loUnit_ += (256 / 2) * kUnitSize;
  minContext_->stats = Ref(foundState_);
  for (unsigned i = 0; i < 256; i++) {
    PpmdState* s = &foundState_[i];
    s->symbol = static_cast<uint8_t>(i);
    s->freq = 1;
    s->SetSuccessor(0);
  }

  // For each row m, i is advanced to the first ns2Index_ entry past m. The row's eight values are
  // then written at columns k, k+8, …, k+56.
  for (unsigned i = 0, m = 0; m < 25; m++) {
    while (ns2Index_[i] == m) i++;
    for (unsigned k = 0; k < 8; k++) {
      uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) binSumm_[m][k + r] = val;
    }
  }
  // Rows are offset by 3 because MakeEscFreq indexes with ns2Index_[ns+2]-3. Every cell starts
  // with shift 3, so its estimate is about (2i+5).
  for (unsigned i = 0, m = 0; m < 24; m++) {
    while (ns2Index_[i + 3] == m + 3) i++;
    for (unsigned k = 0; k < 32; k++) {
      See& s = see_[m][k];
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<uint16_t>((2 * i + 5) << s.shift);
      s.count = 7;
    }
  }
}

// Scales a context's frequencies after the memory was cut, and moves its
// symbol list into a block that fits.
void PpmdModel::Refresh(PpmdContext* c, unsigned oldNu, unsigned scale) {
  // The list holds numStats+1 states, and (i+2)>>1 units hold them at two per unit.
  unsigned i = c->numStats;
  PpmdState* s = static_cast<PpmdState*>(memory_.ShrinkUnits(Stats(c), oldNu, (i + 2) >> 1));
  c->stats = Ref(s);
  // kFlagRescaled survives only when scale is 1. With scale 1, each freq f becomes (f+1)>>1, so 5
  // becomes 3; with scale 0 the frequencies stay as they are.
  unsigned flags = (c->flags & (kFlagHighFound + kFlagRescaled * scale)) + HighSymbolFlag(s->symbol);
  // Starts as summFreq minus the first freq; by the end of the loop it holds only the escape
  // share.
  unsigned escFreq = c->summFreq - s->freq;
  unsigned sumFreq = (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
  do {
    escFreq -= (++s)->freq;
    sumFreq += (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
    flags |= HighSymbolFlag(s->symbol);
  } while (--i);
  c->summFreq = static_cast<uint16_t>(sumFreq + ((escFreq + scale) >> scale));
  c->flags = static_cast<uint8_t>(flags);
}

// Drops the successors that point into the text area, and the contexts
// left without any, from c downwards. Returns c, or 0 when c went.
uint32_t PpmdModel::CutOff(PpmdContext* c, unsigned order) {
  // A single-state context keeps its state inline (OneState).
  if (c->numStats == 0) {
    PpmdState* s = c->OneState();
    if (InUnits(s->Successor())) {
      if (order < maxOrder_)
        s->SetSuccessor(CutOff(Ctx(s->Successor()), order + 1));
      else
        s->SetSuccessor(0);
      // Contexts of order 9 or less are kept even when their successor was dropped; deeper ones
      // are freed.
      if (s->Successor() != 0 || order <= 9) return Ref(c);
    }
    memory_.SpecialFreeUnit(c);
    return 0;
  }

  // The list is moved before the walk, so the `stats` pointer taken below refers to its new place.
  unsigned nu = (static_cast<unsigned>(c->numStats) + 2) >> 1;
  c->stats = Ref(memory_.MoveUnitsUp(Stats(c), nu));

  int last = c->numStats;
  PpmdState* stats = Stats(c);
  // Walks from the end. States without a live successor are zeroed and swapped behind `last`, so
  // the kept states end up at the front and `last` becomes the new numStats.
  for (int j = last; j >= 0; j--) {
    PpmdState* s = stats + j;
    if (!InUnits(s->Successor())) {
      PpmdState* s2 = stats + (last--);
      s->SetSuccessor(0);
      std::swap(*s, *s2);
    } else if (order < maxOrder_) {
      s->SetSuccessor(CutOff(Ctx(s->Successor()), order + 1));
    } else {
      s->SetSuccessor(0);
    }
  }

  // The order-0 context keeps its full list.
  if (last != c->numStats && order != 0) {
    c->numStats = static_cast<uint8_t>(last);
    PpmdState* s = Stats(c);
    // last is -1 when no state is left, so the list and the context are both freed.
    if (last < 0) {
      memory_.FreeUnits(s, nu);
      memory_.SpecialFreeUnit(c);
      return 0;
    }
    if (last == 0) {
      c->flags = static_cast<uint8_t>((c->flags & kFlagHighFound) + HighSymbolFlag(s->symbol));
      *c->OneState() = *s;
      memory_.FreeUnits(s, nu);
      // Shrinks the moved state's freq with (f+11)>>3; for example, 29 becomes 5.
      c->OneState()->freq = static_cast<uint8_t>((static_cast<unsigned>(c->OneState()->freq) + 11) >> 3);
    } else {
      // Halves the frequencies only when summFreq exceeds 16 per remaining state.
      Refresh(c, nu, c->summFreq > 16 * static_cast<unsigned>(last));
    }
  }
  return Ref(c);
}

// The memory is full: undoes the half-made update from maxContext_ down to
// c1, then restarts the model or cuts it down to three quarters.
void PpmdModel::RestoreModel(PpmdContext* c1) {
  // Dropping the text empties the text area, so successors that pointed into it are cleared later
  // by CutOff.
  memory_.text_ = memory_.textStart_;
  PpmdContext* c = maxContext_;
  // These contexts already got the new symbol appended by UpdateModel; decrementing numStats
  // removes it again.
  for (; c != c1; c = Suffix(c)) {
    if (--(c->numStats) == 0) {
      PpmdState* s = Stats(c);
      c->flags = static_cast<uint8_t>((c->flags & kFlagHighFound) + HighSymbolFlag(s->symbol));
      *c->OneState() = *s;
      memory_.SpecialFreeUnit(s);
      c->OneState()->freq = static_cast<uint8_t>((static_cast<unsigned>(c->OneState()->freq) + 11) >> 3);
    } else {
      Refresh(c, (c->numStats + 3u) >> 1, 0);
    }
  }
  // Contexts between c1 and minContext_ get their single state's freq halved (rounded up), or get
  // summFreq raised by 4 and halved once it passes 128+4·numStats.
  for (; c != minContext_; c = Suffix(c)) {
    if (c->numStats == 0)
      c->OneState()->freq = static_cast<uint8_t>(c->OneState()->freq - (c->OneState()->freq >> 1));
    else if ((c->summFreq = static_cast<uint16_t>(c->summFreq + 4)) > 128 + 4 * static_cast<unsigned>(c->numStats))
      Refresh(c, (c->numStats + 2u) >> 1, 1);
  }

  // Restarts when so configured, or when less than half the memory is in use.
  if (restoreMethod_ == kRestart || memory_.UsedMemory() < (memory_.Size() >> 1)) {
    RestartModel();
  } else {
    while (maxContext_->suffix != 0) maxContext_ = Suffix(maxContext_);
    // Cuts from the root, growing the text area each time, until no more than three quarters of
    // the memory is in use.
    do {
      CutOff(maxContext_, 0);
      memory_.ExpandTextArea();
    } while (memory_.UsedMemory() > 3 * (memory_.Size() >> 2));
    memory_.glueCount_ = 0;
    orderFall_ = maxOrder_;
  }
}

// Collects, walking down the suffixes, the states for foundState_'s symbol whose successor is
// still upBranch (a text position). Then it builds one-state contexts for them, from the shortest
// upward. With skip, foundState_ itself is not relinked; s1 is the state that UpdateModel already
// found in the first suffix.
PpmdContext* PpmdModel::CreateSuccessors(bool skip, PpmdState* s1, PpmdContext* c) {
  const uint32_t upBranch = foundState_->Successor();
  const uint8_t foundSymbol = foundState_->symbol;
  PpmdState* ps[kMaxOrder + 1];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = foundState_;

  while (c->suffix != 0) {
    c = Suffix(c);
    PpmdState* s;
    if (s1 != nullptr) {
      s = s1;
      s1 = nullptr;
    } else if (c->numStats != 0) {
      // No bound on the search: the symbol is expected to be in every suffix of a context that
      // holds it.
      for (s = Stats(c); s->symbol != foundSymbol; s++) {
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq++;
        c->summFreq++;
      }
    } else {
      s = c->OneState();
      // Adds 1 only when the suffix also has a single state and freq is below 24.
      s->freq = static_cast<uint8_t>(s->freq + ((Suffix(c)->numStats == 0) & (s->freq < 24)));
    }
    uint32_t successor = s->Successor();
    // A state with its own context ends the walk. If nothing was collected, that context is the
    // result.
    if (successor != upBranch) {
      c = Ctx(successor);
      if (numPs == 0) return c;
      break;
    }
    ps[numPs++] = s;
  }

  PpmdState upState;
  // The text byte at upBranch is the symbol that followed; its successor is the next text
  // position.
  upState.symbol = *memory_.At<uint8_t>(upBranch);
  upState.SetSuccessor(upBranch + 1);
  uint8_t flags = static_cast<uint8_t>((foundSymbol >= 0x40 ? kFlagHighFound : 0) + HighSymbolFlag(upState.symbol));

  if (c->numStats == 0) {
    upState.freq = c->OneState()->freq;
  } else {
    PpmdState* s;
    for (s = Stats(c); s->symbol != upState.symbol; s++) {
    }
    // cf is the symbol's extra weight and s0 is the rest of c. For cf=3, s0=10: 6≤10 and 15>10, so
    // freq 2. For cf=20, s0=10: 1+(37/10) = 4.
    uint32_t cf = s->freq - 1u;
    uint32_t s0 = c->summFreq - c->numStats - cf;
    upState.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }

  // Builds from the shortest context upward, each new context taking the previous one as its
  // suffix. An allocation failure returns nullptr and leaves the chain partly linked, which
  // callers undo with RestoreModel.
  do {
    PpmdContext* c1 = static_cast<PpmdContext*>(memory_.AllocContext());
    if (c1 == nullptr) return nullptr;
    c1->numStats = 0;
    c1->flags = flags;
    *c1->OneState() = upState;
    c1->suffix = Ref(c);
    ps[--numPs]->SetSuccessor(Ref(c1));
    c = c1;
  } while (numPs != 0);
  return c;
}

// Used when foundState_ has no successor. Each state on the way down that has no successor is
// pointed at the current text position, and orderFall_ is raised once per level, until a state
// with a successor is met.
PpmdContext* PpmdModel::ReduceOrder(PpmdState* s1, PpmdContext* c) {
  PpmdState* s = nullptr;
  PpmdContext* c1 = c;
  const uint32_t upBranch = Ref(memory_.text_);
  const uint8_t foundSymbol = foundState_->symbol;

  foundState_->SetSuccessor(upBranch);
  orderFall_++;

  for (;;) {
    if (s1 != nullptr) {
      c = Suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (c->suffix == 0) return c;
      c = Suffix(c);
      if (c->numStats != 0) {
        for (s = Stats(c); s->symbol != foundSymbol; s++) {
        }
        if (s->freq < kMaxFreq - 9) {
          s->freq = static_cast<uint8_t>(s->freq + 2);
          c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
        }
      } else {
        s = c->OneState();
        s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
      }
    }
    if (s->Successor() != 0) break;
    s->SetSuccessor(upBranch);
    orderFall_++;
  }

  // A successor no greater than upBranch is a text position, not a context, so real contexts are
  // built for it with foundState_ swapped in for the call.
  if (s->Successor() <= upBranch) {
    PpmdState* saved = foundState_;
    foundState_ = s;
    PpmdContext* successor = CreateSuccessors(false, nullptr, c);
    s->SetSuccessor(successor == nullptr ? 0 : Ref(successor));
    foundState_ = saved;
  }

  // With one level to go from maxContext_, foundState_ links straight to the context and the text
  // byte is taken back.
  if (orderFall_ == 1 && c1 == maxContext_) {
    foundState_->SetSuccessor(s->Successor());
    memory_.text_--;
  }
  if (s->Successor() == 0) return nullptr;
  return Ctx(s->Successor());
}

void PpmdModel::UpdateModel() {
  uint32_t fSuccessor = foundState_->Successor();
  const unsigned fFreq = foundState_->freq;
  const uint8_t fSymbol = foundState_->symbol;
  PpmdState* s = nullptr;

  // Only symbols below freq 31 are also credited in the suffix, where the state moves one place
  // forward if it ties or beats its neighbour. That state is passed on as s1.
  if (fFreq < kMaxFreq / 4 && minContext_->suffix != 0) {
    PpmdContext* c = Suffix(minContext_);
    if (c->numStats == 0) {
      s = c->OneState();
      if (s->freq < 32) s->freq++;
    } else {
      s = Stats(c);
      if (s->symbol != fSymbol) {
        do {
          s++;
        } while (s->symbol != fSymbol);
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          s--;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq = static_cast<uint8_t>(s->freq + 2);
        c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
      }
    }
  }

  PpmdContext* c = maxContext_;
  // At full order with a successor already set, only the successor chain is extended; no states
  // are added.
  if (orderFall_ == 0 && fSuccessor != 0) {
    PpmdContext* cs = CreateSuccessors(true, s, minContext_);
    if (cs == nullptr) {
      foundState_->SetSuccessor(0);
      RestoreModel(c);
    } else {
      foundState_->SetSuccessor(Ref(cs));
      maxContext_ = cs;
    }
    return;
  }

  *memory_.text_++ = fSymbol;
  // New states point at this text position unless orderFall_ reaches 0 below.
  uint32_t successor = Ref(memory_.text_);
  // Text running into the units area means the memory is full.
  if (memory_.text_ >= memory_.unitsStart_) {
    RestoreModel(c);
    return;
  }

  if (fSuccessor == 0) {
    PpmdContext* cs = ReduceOrder(s, minContext_);
    if (cs == nullptr) {
      RestoreModel(c);
      return;
    }
    fSuccessor = Ref(cs);
  } else if (!InUnits(fSuccessor)) {
    PpmdContext* cs = CreateSuccessors(false, s, minContext_);
    if (cs == nullptr) {
      RestoreModel(c);
      return;
    }
    fSuccessor = Ref(cs);
  }

  // At orderFall_ 0 the new states point at the real context, and the text byte is retracted
  // unless max and min contexts coincide.
  if (--orderFall_ == 0) {
    successor = fSuccessor;
    memory_.text_ -= (maxContext_ != minContext_);
  }

  const unsigned ns = minContext_->numStats;
  // The weight of minContext_ outside the found symbol, used to size the new states.
  const unsigned s0 = minContext_->summFreq - ns - fFreq;
  const uint8_t flag = HighSymbolFlag(fSymbol);

  for (; c != minContext_; c = Suffix(c)) {
    unsigned ns1 = c->numStats;
    if (ns1 != 0) {
      // An odd numStats means the list's even count of states fills its units, so one more state
      // needs one more unit. For example, 3 means 4 states in 2 units, and a fifth state needs 3.
      if ((ns1 & 1) != 0) {
        // The list grows past its block: move it to one unit more.
        unsigned oldNu = (ns1 + 1) >> 1;
        unsigned i = memory_.UnitsToIndex(oldNu);
        // Equal indexes mean the current block already has room for the extra unit.
        if (i != memory_.UnitsToIndex(oldNu + 1)) {
          void* p = memory_.AllocUnits(i + 1);
          if (p == nullptr) {
            RestoreModel(c);
            return;
          }
          void* oldPtr = Stats(c);
          PpmdMemory::CopyUnits(p, oldPtr, oldNu);
          memory_.InsertNode(oldPtr, i);
          c->stats = Ref(p);
        }
      }
      // A context with far fewer symbols than minContext_ gets one extra count.
      c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
    } else {
      // A single-state context becomes a one-unit list before the new state is appended.
      PpmdState* s2 = static_cast<PpmdState*>(memory_.AllocUnits(0));
      if (s2 == nullptr) {
        RestoreModel(c);
        return;
      }
      *s2 = *c->OneState();
      c->stats = Ref(s2);
      // Doubles freq below 30; otherwise it becomes 120.
      if (s2->freq < kMaxFreq / 4 - 1)
        s2->freq = static_cast<uint8_t>(s2->freq << 1);
      else
        s2->freq = kMaxFreq - 4;
      // initEsc_ comes from the last binary escape in DecodeSymbol.
      c->summFreq = static_cast<uint16_t>(s2->freq + initEsc_ + (ns > 2));
    }
    // Sizes the new state from fFreq relative to the context. For example, fFreq=1, summFreq=20,
    // s0=50 gives cf=52 and sf=70; 52<420, so freq 1 and summFreq +4.
    uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
    uint32_t sf = s0 + c->summFreq;
    if (cf < 6 * sf) {
      cf = 1u + (cf > sf) + (cf >= 4 * sf);
      c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
    } else {
      cf = 4u + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
    }
    // Appended after the existing numStats+1 states.
    PpmdState* added = Stats(c) + ns1 + 1;
    added->SetSuccessor(successor);
    added->symbol = fSymbol;
    added->freq = static_cast<uint8_t>(cf);
    c->flags |= flag;
    c->numStats = static_cast<uint8_t>(ns1 + 1);
  }
  maxContext_ = minContext_ = Ctx(fSuccessor);
}

// Moves foundState_ to the front and halves every freq (rounding up when orderFall_ is non-zero).
// It keeps the list in descending order by insertion, then drops the zero-frequency tail.
void PpmdModel::Rescale() {
  PpmdContext* mc = minContext_;
  PpmdState* stats = Stats(mc);
  PpmdState* s = foundState_;
  {
    PpmdState tmp = *s;
    for (; s != stats; s--) s[0] = s[-1];
    *s = tmp;
  }
  unsigned escFreq = mc->summFreq - s->freq;
  // The found state gets +4 before halving.
  s->freq = static_cast<uint8_t>(s->freq + 4);
  const unsigned adder = orderFall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  unsigned sumFreq = s->freq;

  unsigned i = mc->numStats;
  do {
    escFreq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sumFreq += s->freq;
    if (s[0].freq > s[-1].freq) {
      PpmdState* s1 = s;
      PpmdState tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  // Sorting leaves the zeros at the tail; i, 0 after the loop, counts them, and each one adds 1 to
  // the escape.
  if (s->freq == 0) {
    unsigned numStats = mc->numStats;
    do {
      i++;
    } while ((--s)->freq == 0);
    escFreq += i;
    mc->numStats = static_cast<uint8_t>(mc->numStats - i);
    if (mc->numStats == 0) {
      PpmdState tmp = *stats;
      // Scales the last state by the escape weight: f=10 and escFreq=7 give (20+6)/7 = 3, capped
      // at 41.
      tmp.freq = static_cast<uint8_t>((2 * tmp.freq + escFreq - 1) / escFreq);
      if (tmp.freq > kMaxFreq / 3) tmp.freq = kMaxFreq / 3;
      memory_.InsertNode(stats, memory_.UnitsToIndex((numStats + 2) >> 1));
      mc->flags = static_cast<uint8_t>((mc->flags & kFlagHighFound) + HighSymbolFlag(tmp.symbol));
      *(foundState_ = mc->OneState()) = tmp;
      return;
    }
    unsigned n0 = (numStats + 2) >> 1;
    unsigned n1 = (mc->numStats + 2u) >> 1;
    if (n0 != n1) mc->stats = Ref(memory_.ShrinkUnits(stats, n0, n1));
    mc->flags = static_cast<uint8_t>(mc->flags & ~kFlagHighSymbol);
    s = Stats(mc);
    unsigned flags = mc->flags | HighSymbolFlag(s->symbol);
    i = mc->numStats;
    do {
      flags |= HighSymbolFlag((++s)->symbol);
    } while (--i);
    mc->flags = static_cast<uint8_t>(flags);
  }
  // Adds the escape rounded up by half: 7 gives 4.
  mc->summFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  mc->flags |= kFlagRescaled;
  foundState_ = Stats(mc);
}

// Chooses the SEE cell for an escape from minContext_ and returns its estimate, always at least 1,
// in escFreq. The cell's summ is lowered by that estimate.
PpmdModel::See* PpmdModel::MakeEscFreq(unsigned numMasked, uint32_t* escFreq) {
  const PpmdContext* mc = minContext_;
  const unsigned ns = mc->numStats;
  if (ns == 0xFF) {
    *escFreq = 1;
    return &dummySee_;
  }
  // Column: +1 when summFreq exceeds 11 per symbol, +2 when the context has few symbols against
  // its suffix plus the masked count, and flags added as they stand.
  See* see = see_[ns2Index_[ns + 2] - 3u] + (mc->summFreq > 11 * (ns + 1)) +
             2 * static_cast<unsigned>(2 * ns < static_cast<unsigned>(Suffix(mc)->numStats) + numMasked) + mc->flags;
  unsigned r = static_cast<unsigned>(see->summ >> see->shift);
  see->summ = static_cast<uint16_t>(see->summ - r);
  *escFreq = r + (r == 0);
  return see;
}

void PpmdModel::NextContext() {
  PpmdContext* c = Ctx(foundState_->Successor());
  // An existing successor context at full order is entered directly; otherwise UpdateModel grows
  // the model first.
  if (orderFall_ == 0 && reinterpret_cast<uint8_t*>(c) >= memory_.unitsStart_) {
    minContext_ = maxContext_ = c;
  } else {
    UpdateModel();
    minContext_ = maxContext_;
  }
}

void PpmdModel::Update1() {
  PpmdState* s = foundState_;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  // Only the found state is compared with its predecessor, and Rescale is checked only after a
  // swap.
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    foundState_ = --s;
    if (s->freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmdModel::Update1_0() {
  // Success means the first symbol held at least half of summFreq.
  prevSuccess_ = (2u * foundState_->freq >= minContext_->summFreq);
  runLength_ += prevSuccess_;
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if ((foundState_->freq = static_cast<uint8_t>(foundState_->freq + 4)) > kMaxFreq) Rescale();
  NextContext();
}

void PpmdModel::UpdateBin() {
  // Capped at 196.
  foundState_->freq = static_cast<uint8_t>(foundState_->freq + (foundState_->freq < 196));
  prevSuccess_ = 1;
  runLength_++;
  NextContext();
}

void PpmdModel::Update2() {
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if ((foundState_->freq = static_cast<uint8_t>(foundState_->freq + 4)) > kMaxFreq) Rescale();
  // An escape brings runLength_ back to its negative start.
  runLength_ = initRunLength_;
  UpdateModel();
  minContext_ = maxContext_;
}

// ---- range decoder ----

void PpmdModel::StartDecoding(RangeInput& input) {
  rc_.input = &input;
  RangeInput::Span span = input.Current();
  rc_.in = span.cur;
  rc_.inEnd = span.end;
  rc_.low = 0;
  rc_.range = 0xFFFFFFFFu;
  rc_.code = 0;
  // Big-endian start of the code register.
  for (int i = 0; i < 4; i++) rc_.code = (rc_.code << 8) | rc_.NextByte();
  if (rc_.code == 0xFFFFFFFFu) throw DecodeError("PPMd data damaged at its start");
}

// Returns the read position, up to which rc_ consumed bytes, to the input.
void PpmdModel::FinishDecoding() { rc_.input->Advance(rc_.in); }

// Divides range by total and returns where code falls on that count scale. A zero range means
// total exceeded range.
inline uint32_t PpmdModel::RangeDecoder::Threshold(uint32_t total) {
  range /= total;
  if (range == 0) throw DecodeError("PPMd data damaged");
  return code / range;
}

inline void PpmdModel::RangeDecoder::Decode(uint32_t start, uint32_t size) {
  start *= range;
  low += start;
  code -= start;
  range *= size;
  for (;;) {
    // Shifts in a byte while low and low+range agree in their top byte. If they differ but range
    // is below 2^15, range is cut to end at the next 2^15 boundary of low, and the byte is shifted
    // in anyway.
    if ((low ^ (low + range)) >= kTop) {
      if (range >= kBot) break;
      range = (0u - low) & (kBot - 1);
    }
    code = (code << 8) | NextByte();
    range <<= 8;
    low <<= 8;
  }
}

// Works on a copy rc and stores it back to rc_ before every return.
int PpmdModel::DecodeSymbol() {
  uint8_t charMask[256];
  RangeDecoder rc = rc_;
  PpmdContext* mc = minContext_;
  if (mc->numStats != 0) {
    PpmdState* s = Stats(mc);
    uint32_t count = rc.Threshold(mc->summFreq);
    uint32_t hiCnt = s->freq;
    // Hit on the first, most frequent state: Update1_0 tracks success runs.
    if (count < hiCnt) {
      rc.Decode(0, s->freq);
      foundState_ = s;
      uint8_t symbol = s->symbol;
      rc_ = rc;
      Update1_0();
      return symbol;
    }
    prevSuccess_ = 0;
    unsigned i = mc->numStats;
    do {
      if ((hiCnt += (++s)->freq) > count) {
        rc.Decode(hiCnt - s->freq, s->freq);
        foundState_ = s;
        uint8_t symbol = s->symbol;
        rc_ = rc;
      Update1();
        return symbol;
      }
    } while (--i);
    // A count at or past summFreq fits neither a symbol nor the escape.
    if (count >= mc->summFreq) {
      rc_ = rc;
      return kDamaged;
    }
    rc.Decode(hiCnt, mc->summFreq - hiCnt);
    // 0xFF marks a symbol as still possible; the context's states are set to 0.
    std::memset(charMask, 0xFF, sizeof charMask);
    charMask[s->symbol] = 0;
    i = mc->numStats;
    do {
      charMask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    PpmdState* one = mc->OneState();
    // Row from the state's freq, column from the suffix's size, prevSuccess_, flags, and 0x20
    // while runLength_ is negative.
    uint16_t* prob = &binSumm_[ns2Index_[one->freq - 1u]]
                              [ns2BinIndex_[Suffix(mc)->numStats] + prevSuccess_ + mc->flags +
                               ((runLength_ >> 26) & 0x20)];
    // *prob out of 16384 is the chance of the single symbol.
    rc.range >>= 14;
    if (rc.code / rc.range < *prob) {
      rc.Decode(0, *prob);
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - GetMean(*prob));
      foundState_ = one;
      uint8_t symbol = one->symbol;
      rc_ = rc;
      UpdateBin();
      return symbol;
    }
    rc.Decode(*prob, (1u << 14) - *prob);
    *prob = static_cast<uint16_t>(*prob - GetMean(*prob));
    // prob is below 16384, so prob>>10 indexes the 16 entries.
    initEsc_ = kExpEscape[*prob >> 10];
    std::memset(charMask, 0xFF, sizeof charMask);
    charMask[one->symbol] = 0;
    prevSuccess_ = 0;
  }

  // Walks to a suffix with more symbols than were masked, counting orderFall_. Passing the root
  // means the end marker.
  for (;;) {
    const unsigned numMasked = minContext_->numStats;
    do {
      orderFall_++;
      if (minContext_->suffix == 0) {
        rc_ = rc;
        return kEndMark;
      }
      minContext_ = Suffix(minContext_);
    } while (minContext_->numStats == numMasked);

    // The symbols not masked yet share the frequency; charMask is 0xFF for
    // them and 0 for the masked ones. No list of them is kept: the rare
    // second pass finds the symbol again.
    uint32_t hiCnt = 0;
    PpmdState* const stats = Stats(minContext_);
    const PpmdState* const statsEnd = stats + minContext_->numStats + 1;
    for (const PpmdState* s = stats; s != statsEnd; ++s) hiCnt += s->freq & charMask[s->symbol];

    uint32_t freqSum;
    // freqSum is escape plus unmasked frequencies, the total for this context.
    See* see = MakeEscFreq(numMasked, &freqSum);
    freqSum += hiCnt;
    uint32_t count = rc.Threshold(freqSum);

    if (count < hiCnt) {
      PpmdState* s = stats;
      uint32_t low = 0;
      for (;; ++s) {
        const uint32_t freq = s->freq & charMask[s->symbol];
        if (count < low + freq) break;
        low += freq;
      }
      rc.Decode(low, s->freq);
      // The SEE cell adapts: each time its count runs out, summ doubles and shift grows, up to
      // kPeriodBits, with count reset to 3<<shift.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
      }
      foundState_ = s;
      uint8_t symbol = s->symbol;
      rc_ = rc;
      Update2();
      return symbol;
    }
    // A count past the escape range means the data are damaged.
    if (count >= freqSum) {
      rc_ = rc;
      return kDamaged;
    }
    rc.Decode(hiCnt, freqSum - hiCnt);
    // The cell learns from the escape, and every symbol of this context is masked for the next
    // suffix.
    see->summ = static_cast<uint16_t>(see->summ + freqSum);
    for (const PpmdState* s = stats; s != statsEnd; ++s) charMask[s->symbol] = 0;
  }
}

}  // namespace codecs
