#include "archive/codecs/ppmd_model.h"

#include <cstring>
#include <utility>

namespace codecs {
namespace {

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kUnitSize = PpmdMemory::kUnitSize;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinTotalBits = kIntBits + kPeriodBits;
constexpr unsigned kBinScale = 1u << kBinTotalBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Flag bits of a context.
constexpr uint8_t kFlagRescaled = 0x04;
constexpr uint8_t kFlagHighSymbol = 0x08;  // some symbol is 0x40 or above
constexpr uint8_t kFlagHighFound = 0x10;   // the symbol that made it was

uint8_t HighSymbolFlag(uint8_t symbol) { return symbol >= 0x40 ? kFlagHighSymbol : 0; }

unsigned GetMean(unsigned summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

// The state of a symbol in a context with a list of them.
PpmdState* FindState(PpmdState* stats, uint8_t symbol) {
  PpmdState* s = stats;
  while (s->symbol != symbol) s++;
  return s;
}

// Rules out every symbol of a list for the suffixes.
void MaskSymbols(uint8_t* charMask, const PpmdState* stats, unsigned count) {
  for (const PpmdState* s = stats; s != stats + count; ++s) charMask[s->symbol] = 0;
}

}  // namespace

PpmdModel::PpmdModel(uint32_t memorySize, unsigned maxOrder, RestoreMethod restoreMethod,
                     DecoderMemoryPool& pool)
    : memory_(memorySize, pool), maxOrder_(maxOrder), restoreMethod_(restoreMethod) {
  suffixSizeClass_[0] = 0 << 1;
  suffixSizeClass_[1] = 1 << 1;
  std::memset(suffixSizeClass_ + 2, 2 << 1, 9);
  std::memset(suffixSizeClass_ + 11, 3 << 1, 256 - 11);

  unsigned i = 0;
  for (; i < 5; i++) sizeClass_[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, k = 1; i < 260; i++) {
    sizeClass_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 4;
  }

  RestartModel();
  fullContextSee_.shift = kPeriodBits;
  fullContextSee_.scaledSum = 0;
  fullContextSee_.count = 64;
}

// ---- restart ----

void PpmdModel::RestartModel() {
  memory_.Reset();
  orderFall_ = maxOrder_;
  runLength_ = initRunLength_ = 0u - (maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  prevSuccess_ = 0;
  CreateOrderZeroContext();
  ResetBinaryProbabilities();
  ResetSee();
}

// The order-0 context with all 256 symbols, in the top unit.
void PpmdModel::CreateOrderZeroContext() {
  memory_.hiUnit -= kUnitSize;
  minContext_ = maxContext_ = reinterpret_cast<PpmdContext*>(memory_.hiUnit);
  minContext_->suffix = 0;
  minContext_->numStats = 255;
  minContext_->flags = 0;
  minContext_->summFreq = 256 + 1;
  foundState_ = reinterpret_cast<PpmdState*>(memory_.loUnit);
  memory_.loUnit += (256 / 2) * kUnitSize;
  minContext_->stats = Ref(foundState_);
  for (unsigned i = 0; i < 256; i++) {
    PpmdState* s = &foundState_[i];
    s->symbol = static_cast<uint8_t>(i);
    s->freq = 1;
    s->SetSuccessor(0);
  }
}

void PpmdModel::ResetBinaryProbabilities() {
  for (unsigned i = 0, m = 0; m < 25; m++) {
    while (sizeClass_[i] == m) i++;
    for (unsigned k = 0; k < 8; k++) {
      uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) binaryProbability_[m][k + r] = val;
    }
  }
}

void PpmdModel::ResetSee() {
  for (unsigned i = 0, m = 0; m < 24; m++) {
    while (sizeClass_[i + 3] == m + 3) i++;
    for (See& s : see_[m]) {
      s.shift = kPeriodBits - 4;
      s.scaledSum = static_cast<uint16_t>((2 * i + 5) << s.shift);
      s.count = 7;
    }
  }
}

// ---- the memory ran full ----

// Turns a context whose list is down to one symbol into a binary context.
void PpmdModel::ListToBinary(PpmdContext* c, PpmdState* only) {
  c->flags = static_cast<uint8_t>((c->flags & kFlagHighFound) + HighSymbolFlag(only->symbol));
  *c->OneState() = *only;
}

// Scales a context's frequencies after the memory was cut, and moves its
// symbol list into a block that fits.
void PpmdModel::Refresh(PpmdContext* c, unsigned oldNu, unsigned scale) {
  unsigned i = c->numStats;
  PpmdState* s = static_cast<PpmdState*>(memory_.ShrinkUnits(Stats(c), oldNu, (i + 2) >> 1));
  c->stats = Ref(s);
  unsigned flags = (c->flags & (kFlagHighFound + kFlagRescaled * scale)) + HighSymbolFlag(s->symbol);
  unsigned escapeFreq = c->summFreq - s->freq;
  unsigned sumFreq = (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
  do {
    escapeFreq -= (++s)->freq;
    sumFreq += (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
    flags |= HighSymbolFlag(s->symbol);
  } while (--i);
  c->summFreq = static_cast<uint16_t>(sumFreq + ((escapeFreq + scale) >> scale));
  c->flags = static_cast<uint8_t>(flags);
}

// Drops the successors that point into the text area, and the contexts
// left without any, from c downwards. Returns c, or 0 when c went.
uint32_t PpmdModel::CutOff(PpmdContext* c, unsigned order) {
  if (c->numStats == 0) {
    PpmdState* s = c->OneState();
    if (InUnits(s->Successor())) {
      if (order < maxOrder_)
        s->SetSuccessor(CutOff(Ctx(s->Successor()), order + 1));
      else
        s->SetSuccessor(0);
      if (s->Successor() != 0 || order <= 9) return Ref(c);
    }
    memory_.SpecialFreeUnit(c);
    return 0;
  }

  unsigned nu = (static_cast<unsigned>(c->numStats) + 2) >> 1;
  c->stats = Ref(memory_.MoveUnitsUp(Stats(c), nu));

  int last = c->numStats;
  PpmdState* stats = Stats(c);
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

  if (last != c->numStats && order != 0) {
    c->numStats = static_cast<uint8_t>(last);
    PpmdState* s = Stats(c);
    if (last < 0) {
      memory_.FreeUnits(s, nu);
      memory_.SpecialFreeUnit(c);
      return 0;
    }
    if (last == 0) {
      ListToBinary(c, s);
      memory_.FreeUnits(s, nu);
      c->OneState()->freq = static_cast<uint8_t>((static_cast<unsigned>(c->OneState()->freq) + 11) >> 3);
    } else {
      Refresh(c, nu, c->summFreq > 16 * static_cast<unsigned>(last));
    }
  }
  return Ref(c);
}

// The memory is full: undoes the half-made update from maxContext_ down to
// failedAt, then restarts the model or cuts it down to three quarters.
void PpmdModel::RestoreModel(PpmdContext* failedAt) {
  memory_.text = memory_.textStart;
  PpmdContext* c = maxContext_;
  for (; c != failedAt; c = Suffix(c)) {
    if (--(c->numStats) == 0) {
      PpmdState* s = Stats(c);
      ListToBinary(c, s);
      memory_.SpecialFreeUnit(s);
      c->OneState()->freq = static_cast<uint8_t>((static_cast<unsigned>(c->OneState()->freq) + 11) >> 3);
    } else {
      Refresh(c, (c->numStats + 3u) >> 1, 0);
    }
  }
  for (; c != minContext_; c = Suffix(c)) {
    if (c->numStats == 0)
      c->OneState()->freq = static_cast<uint8_t>(c->OneState()->freq - (c->OneState()->freq >> 1));
    else if ((c->summFreq = static_cast<uint16_t>(c->summFreq + 4)) > 128 + 4 * static_cast<unsigned>(c->numStats))
      Refresh(c, (c->numStats + 2u) >> 1, 1);
  }

  if (restoreMethod_ == kRestart || memory_.UsedMemory() < (memory_.Size() >> 1)) {
    RestartModel();
  } else {
    while (maxContext_->suffix != 0) maxContext_ = Suffix(maxContext_);
    do {
      CutOff(maxContext_, 0);
      memory_.ExpandTextArea();
    } while (memory_.UsedMemory() > 3 * (memory_.Size() >> 2));
    memory_.glueCount = 0;
    orderFall_ = maxOrder_;
  }
}

// ---- create successors ----

// The symbol's state in a suffix on the way down, counted once more.
PpmdState* PpmdModel::RaiseForSuccessor(PpmdContext* c, uint8_t symbol) {
  if (c->numStats != 0) {
    PpmdState* s = FindState(Stats(c), symbol);
    if (s->freq < kMaxFreq - 9) {
      s->freq++;
      c->summFreq++;
    }
    return s;
  }
  PpmdState* s = c->OneState();
  s->freq = static_cast<uint8_t>(s->freq + ((Suffix(c)->numStats == 0) & (s->freq < 24)));
  return s;
}

// The state the new contexts start with: the symbol that followed in the
// text, with a frequency estimated from its share in c.
PpmdState PpmdModel::UpState(PpmdContext* c, uint32_t upBranch) const {
  PpmdState up;
  up.symbol = *memory_.At<uint8_t>(upBranch);
  up.SetSuccessor(upBranch + 1);
  if (c->numStats == 0) {
    up.freq = c->OneState()->freq;
    return up;
  }
  const PpmdState* s = FindState(Stats(c), up.symbol);
  const uint32_t freqAboveOne = s->freq - 1u;
  const uint32_t othersAboveOne = c->summFreq - c->numStats - freqAboveOne;
  up.freq = static_cast<uint8_t>(1 + ((2 * freqAboveOne <= othersAboveOne)
                                          ? (5 * freqAboveOne > othersAboveOne)
                                          : ((freqAboveOne + 2 * othersAboveOne - 3) / othersAboveOne)));
  return up;
}

// Makes the contexts of the orders above c that the found symbol leads to,
// each with the one symbol that followed in the text. suffixState is the
// symbol's state in c's suffix when already known. Returns the highest new
// context, or nullptr when the memory is full.
PpmdContext* PpmdModel::CreateSuccessors(bool skip, PpmdState* suffixState, PpmdContext* c) {
  const uint32_t upBranch = foundState_->Successor();
  const uint8_t symbol = foundState_->symbol;
  PpmdState* pending[kMaxOrder + 1];  // states to lead to the new contexts
  unsigned numPending = 0;
  if (!skip) pending[numPending++] = foundState_;

  while (c->suffix != 0) {
    c = Suffix(c);
    PpmdState* s = suffixState != nullptr ? std::exchange(suffixState, nullptr) : RaiseForSuccessor(c, symbol);
    if (s->Successor() != upBranch) {
      c = Ctx(s->Successor());
      if (numPending == 0) return c;
      break;
    }
    pending[numPending++] = s;
  }

  const PpmdState up = UpState(c, upBranch);
  const uint8_t flags = static_cast<uint8_t>((symbol >= 0x40 ? kFlagHighFound : 0) + HighSymbolFlag(up.symbol));
  do {
    PpmdContext* next = static_cast<PpmdContext*>(memory_.AllocContext());
    if (next == nullptr) return nullptr;
    next->numStats = 0;
    next->flags = flags;
    *next->OneState() = up;
    next->suffix = Ref(c);
    pending[--numPending]->SetSuccessor(Ref(next));
    c = next;
  } while (numPending != 0);
  return c;
}

// The symbol's state in a suffix on the way down after the order fell.
PpmdState* PpmdModel::RaiseForReducedOrder(PpmdContext* c, uint8_t symbol) {
  if (c->numStats != 0) {
    PpmdState* s = FindState(Stats(c), symbol);
    if (s->freq < kMaxFreq - 9) {
      s->freq = static_cast<uint8_t>(s->freq + 2);
      c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
    }
    return s;
  }
  PpmdState* s = c->OneState();
  s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
  return s;
}

// The found symbol had no successor yet: points the states down the
// suffixes that have none at the text, and returns the context to go on
// from, or nullptr when the memory is full.
PpmdContext* PpmdModel::ReduceOrder(PpmdState* suffixState, PpmdContext* c) {
  PpmdState* s = nullptr;
  PpmdContext* const start = c;
  const uint32_t upBranch = Ref(memory_.text);
  const uint8_t symbol = foundState_->symbol;

  foundState_->SetSuccessor(upBranch);
  orderFall_++;

  for (;;) {
    if (suffixState != nullptr) {
      c = Suffix(c);
      s = std::exchange(suffixState, nullptr);
    } else {
      if (c->suffix == 0) return c;
      c = Suffix(c);
      s = RaiseForReducedOrder(c, symbol);
    }
    if (s->Successor() != 0) break;
    s->SetSuccessor(upBranch);
    orderFall_++;
  }

  if (s->Successor() <= upBranch) {
    PpmdState* const saved = foundState_;
    foundState_ = s;
    PpmdContext* successor = CreateSuccessors(false, nullptr, c);
    s->SetSuccessor(successor == nullptr ? 0 : Ref(successor));
    foundState_ = saved;
  }

  if (orderFall_ == 1 && start == maxContext_) {
    foundState_->SetSuccessor(s->Successor());
    memory_.text--;
  }
  if (s->Successor() == 0) return nullptr;
  return Ctx(s->Successor());
}

// ---- update model ----

// A symbol found with a low frequency gains in minContext_'s suffix too.
// Returns its state there.
PpmdState* PpmdModel::RaiseInSuffix(uint8_t symbol) {
  PpmdContext* c = Suffix(minContext_);
  if (c->numStats == 0) {
    PpmdState* s = c->OneState();
    if (s->freq < 32) s->freq++;
    return s;
  }
  PpmdState* s = Stats(c);
  if (s->symbol != symbol) {
    s = FindState(s + 1, symbol);
    if (s[0].freq >= s[-1].freq) {
      std::swap(s[0], s[-1]);
      s--;
    }
  }
  if (s->freq < kMaxFreq - 9) {
    s->freq = static_cast<uint8_t>(s->freq + 2);
    c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
  }
  return s;
}

// An odd number of symbols fills the list's block: one more moves it to a
// block of one unit more when the block sizes differ there.
bool PpmdModel::GrowStats(PpmdContext* c) {
  const unsigned oldNu = (c->numStats + 1u) >> 1;
  const unsigned index = memory_.UnitsToIndex(oldNu);
  if (index == memory_.UnitsToIndex(oldNu + 1)) return true;
  void* grown = memory_.AllocUnits(index + 1);
  if (grown == nullptr) return false;
  void* old = Stats(c);
  PpmdMemory::CopyUnits(grown, old, oldNu);
  memory_.InsertNode(old, index);
  c->stats = Ref(grown);
  return true;
}

// A binary context gets a list for its second symbol.
bool PpmdModel::BinaryToList(PpmdContext* c, unsigned minNumStats) {
  PpmdState* list = static_cast<PpmdState*>(memory_.AllocUnits(0));
  if (list == nullptr) return false;
  *list = *c->OneState();
  c->stats = Ref(list);
  if (list->freq < kMaxFreq / 4 - 1)
    list->freq = static_cast<uint8_t>(list->freq << 1);
  else
    list->freq = kMaxFreq - 4;
  c->summFreq = static_cast<uint16_t>(list->freq + initEscape_ + (minNumStats > 2));
  return true;
}

// The new symbol's frequency in c, from its frequency in minContext_
// against the totals of both contexts; c's total grows with it.
unsigned PpmdModel::NewSymbolFreq(PpmdContext* c, unsigned foundFreq, unsigned minOthersFreq) {
  const uint32_t weighted = 2 * foundFreq * (c->summFreq + 6u);
  const uint32_t total = minOthersFreq + c->summFreq;
  if (weighted < 6 * total) {
    c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
    return 1u + (weighted > total) + (weighted >= 4 * total);
  }
  const unsigned freq = 4u + (weighted > 9 * total) + (weighted > 12 * total) + (weighted > 15 * total);
  c->summFreq = static_cast<uint16_t>(c->summFreq + freq);
  return freq;
}

// Adds the found symbol to a context that had not seen it. False when the
// memory is full.
bool PpmdModel::AddSymbol(PpmdContext* c, const PpmdState& found, uint32_t successor, unsigned minNumStats,
                          unsigned minOthersFreq) {
  const unsigned lastIndex = c->numStats;
  if (lastIndex != 0) {
    if ((lastIndex & 1) != 0 && !GrowStats(c)) return false;
    c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * lastIndex + 1 < minNumStats));
  } else if (!BinaryToList(c, minNumStats)) {
    return false;
  }
  PpmdState* added = Stats(c) + lastIndex + 1;
  added->freq = static_cast<uint8_t>(NewSymbolFreq(c, found.freq, minOthersFreq));
  added->SetSuccessor(successor);
  added->symbol = found.symbol;
  c->flags |= HighSymbolFlag(found.symbol);
  c->numStats = static_cast<uint8_t>(lastIndex + 1);
  return true;
}

void PpmdModel::UpdateModel() {
  const PpmdState found = *foundState_;
  uint32_t foundSuccessor = found.Successor();
  PpmdState* suffixState =
      found.freq < kMaxFreq / 4 && minContext_->suffix != 0 ? RaiseInSuffix(found.symbol) : nullptr;

  PpmdContext* const top = maxContext_;
  if (orderFall_ == 0 && foundSuccessor != 0) {
    PpmdContext* created = CreateSuccessors(true, suffixState, minContext_);
    if (created == nullptr) {
      foundState_->SetSuccessor(0);
      RestoreModel(top);
    } else {
      foundState_->SetSuccessor(Ref(created));
      maxContext_ = created;
    }
    return;
  }

  // The symbol goes into the text area; the contexts that had not seen it
  // lead there until their successors are made.
  *memory_.text++ = found.symbol;
  uint32_t successor = Ref(memory_.text);
  if (memory_.text >= memory_.unitsStart) {
    RestoreModel(top);
    return;
  }

  if (foundSuccessor == 0 || !InUnits(foundSuccessor)) {
    PpmdContext* next = foundSuccessor == 0 ? ReduceOrder(suffixState, minContext_)
                                            : CreateSuccessors(false, suffixState, minContext_);
    if (next == nullptr) {
      RestoreModel(top);
      return;
    }
    foundSuccessor = Ref(next);
  }

  if (--orderFall_ == 0) {
    successor = foundSuccessor;
    memory_.text -= (maxContext_ != minContext_);
  }

  const unsigned minNumStats = minContext_->numStats;
  const unsigned minOthersFreq = minContext_->summFreq - minNumStats - found.freq;
  for (PpmdContext* c = top; c != minContext_; c = Suffix(c)) {
    if (!AddSymbol(c, found, successor, minNumStats, minOthersFreq)) {
      RestoreModel(c);
      return;
    }
  }
  maxContext_ = minContext_ = Ctx(foundSuccessor);
}

// ---- rescale ----

void PpmdModel::MoveFoundStateToFront() {
  PpmdState* const stats = Stats(minContext_);
  PpmdState* s = foundState_;
  const PpmdState found = *s;
  for (; s != stats; s--) s[0] = s[-1];
  *s = found;
}

// Halves every frequency of minContext_ (the found symbol, now first,
// keeps its last raise), keeps the list sorted by frequency and returns
// the new sum; escapeFreq gets the old total of the escapes.
unsigned PpmdModel::HalveFrequencies(unsigned* escapeFreq) {
  PpmdContext* const mc = minContext_;
  PpmdState* const stats = Stats(mc);
  PpmdState* s = stats;
  unsigned escape = mc->summFreq - s->freq;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  const unsigned adder = orderFall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  unsigned sumFreq = s->freq;
  for (unsigned i = mc->numStats; i != 0; i--) {
    escape -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sumFreq += s->freq;
    if (s[0].freq > s[-1].freq) {
      PpmdState* to = s;
      const PpmdState moved = *to;
      do {
        to[0] = to[-1];
      } while (--to != stats && moved.freq > to[-1].freq);
      *to = moved;
    }
  }
  *escapeFreq = escape;
  return sumFreq;
}

// Only the first symbol kept a frequency: minContext_ becomes binary.
void PpmdModel::KeepOnlyFirstSymbol(unsigned escapeFreq) {
  PpmdContext* const mc = minContext_;
  PpmdState* const stats = Stats(mc);
  PpmdState first = *stats;
  first.freq = static_cast<uint8_t>((2 * first.freq + escapeFreq - 1) / escapeFreq);
  if (first.freq > kMaxFreq / 3) first.freq = kMaxFreq / 3;
  memory_.InsertNode(stats, memory_.UnitsToIndex((mc->numStats + 2u) >> 1));
  mc->numStats = 0;
  ListToBinary(mc, &first);
  foundState_ = mc->OneState();
}

// The symbols at the end of the list whose frequency fell to zero leave it.
void PpmdModel::DropZeroFrequencySymbols(unsigned numZero) {
  PpmdContext* const mc = minContext_;
  const unsigned oldNu = (mc->numStats + 2u) >> 1;
  mc->numStats = static_cast<uint8_t>(mc->numStats - numZero);
  const unsigned newNu = (mc->numStats + 2u) >> 1;
  if (oldNu != newNu) mc->stats = Ref(memory_.ShrinkUnits(Stats(mc), oldNu, newNu));
  const PpmdState* s = Stats(mc);
  unsigned flags = mc->flags & ~static_cast<unsigned>(kFlagHighSymbol);
  for (unsigned i = 0; i <= mc->numStats; i++) flags |= HighSymbolFlag(s[i].symbol);
  mc->flags = static_cast<uint8_t>(flags);
}

void PpmdModel::Rescale() {
  PpmdContext* const mc = minContext_;
  MoveFoundStateToFront();
  unsigned escapeFreq = 0;
  const unsigned sumFreq = HalveFrequencies(&escapeFreq);
  const PpmdState* s = Stats(mc) + mc->numStats;
  if (s->freq == 0) {
    unsigned numZero = 0;
    do {
      numZero++;
    } while ((--s)->freq == 0);
    escapeFreq += numZero;
    if (numZero == mc->numStats) {
      KeepOnlyFirstSymbol(escapeFreq);
      return;
    }
    DropZeroFrequencySymbols(numZero);
  }
  mc->summFreq = static_cast<uint16_t>(sumFreq + escapeFreq - (escapeFreq >> 1));
  mc->flags |= kFlagRescaled;
  foundState_ = Stats(mc);
}

// ---- SEE ----

// The SEE context for an escape from minContext_ with numMasked symbols
// of the higher orders ruled out; escapeFreq gets its estimate.
PpmdModel::See* PpmdModel::SeeFor(unsigned numMasked, uint32_t* escapeFreq) {
  const PpmdContext* const mc = minContext_;
  const unsigned numStats = mc->numStats;
  if (numStats == 0xFF) {
    *escapeFreq = 1;
    return &fullContextSee_;
  }
  See* const see =
      see_[sizeClass_[numStats + 2] - 3u] + (mc->summFreq > 11 * (numStats + 1)) +
      2 * static_cast<unsigned>(2 * numStats < static_cast<unsigned>(Suffix(mc)->numStats) + numMasked) + mc->flags;
  const unsigned mean = static_cast<unsigned>(see->scaledSum >> see->shift);
  see->scaledSum = static_cast<uint16_t>(see->scaledSum - mean);
  *escapeFreq = mean + (mean == 0);
  return see;
}

// A symbol was found: the estimate gets more precise while it is young.
void PpmdModel::AdaptSee(See* see) {
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->scaledSum = static_cast<uint16_t>(see->scaledSum << 1);
    see->count = static_cast<uint8_t>(3 << see->shift++);
  }
}

// ---- the model learns the symbol ----

inline void PpmdModel::MoveToSuccessor() {
  PpmdContext* const next = Ctx(foundState_->Successor());
  if (orderFall_ == 0 && reinterpret_cast<uint8_t*>(next) >= memory_.unitsStart) {
    minContext_ = maxContext_ = next;
  } else {
    UpdateModel();
    minContext_ = maxContext_;
  }
}

inline void PpmdModel::UpdateAfterFirstSymbol() {
  PpmdState* const s = foundState_;
  prevSuccess_ = (2u * s->freq >= minContext_->summFreq);
  runLength_ += prevSuccess_;
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if ((s->freq = static_cast<uint8_t>(s->freq + 4)) > kMaxFreq) Rescale();
  MoveToSuccessor();
}

// A later symbol of the list moves up past its predecessor when it passes it.
inline void PpmdModel::UpdateAfterLaterSymbol() {
  PpmdState* s = foundState_;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    foundState_ = --s;
    if (s->freq > kMaxFreq) Rescale();
  }
  MoveToSuccessor();
}

inline void PpmdModel::UpdateAfterBinarySymbol() {
  foundState_->freq = static_cast<uint8_t>(foundState_->freq + (foundState_->freq < 196));
  prevSuccess_ = 1;
  runLength_++;
  MoveToSuccessor();
}

void PpmdModel::UpdateAfterEscape() {
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if ((foundState_->freq = static_cast<uint8_t>(foundState_->freq + 4)) > kMaxFreq) Rescale();
  runLength_ = initRunLength_;
  UpdateModel();
  minContext_ = maxContext_;
}

// ---- range decoder ----

void PpmdModel::StartDecoding(InputBuffer& input, const uint8_t* position) {
  rc_.input = &input;
  rc_.in = position;
  rc_.limit = input.Limit();
  rc_.low = 0;
  rc_.range = 0xFFFFFFFFu;
  rc_.code = 0;
  for (int i = 0; i < 4; i++) rc_.code = (rc_.code << 8) | rc_.NextByte();
  if (rc_.code == 0xFFFFFFFFu) throw DecodeError("PPMd data damaged at its start");
}

void PpmdModel::FinishDecoding() const { rc_.input->CheckConsumed(rc_.input->Offset(rc_.in) * 8); }

PpmdModel::RangeDecoder::ReadPosition PpmdModel::RangeDecoder::Refill(InputBuffer* input, const uint8_t* in) {
  in = input->Refill(in);
  return {in, input->Limit()};
}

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
    if ((low ^ (low + range)) >= kTop) {
      if (range >= kBot) break;
      range = (0u - low) & (kBot - 1);
    }
    code = (code << 8) | NextByte();
    range <<= 8;
    low <<= 8;
  }
}

// ---- decode symbol ----

// A context with two or more symbols that no higher order ruled out. The
// first symbol, the most frequent, is the common case.
inline int PpmdModel::DecodeInFirstContext(RangeDecoder& rc, uint8_t* charMask) {
  PpmdContext* const mc = minContext_;
  // An escape goes on in the suffix: asked for now, it is there by then.
  Prefetch(mc->suffix);
  PpmdState* s = Stats(mc);
  const uint32_t target = rc.Threshold(mc->summFreq);
  uint32_t cumFreq = s->freq;
  if (target < cumFreq) {
    Prefetch(s->Successor());
    rc.Decode(0, s->freq);
    foundState_ = s;
    const uint8_t symbol = s->symbol;
    UpdateAfterFirstSymbol();
    return symbol;
  }
  prevSuccess_ = 0;
  for (unsigned i = mc->numStats; i != 0; i--) {
    if ((cumFreq += (++s)->freq) > target) {
      Prefetch(s->Successor());
      rc.Decode(cumFreq - s->freq, s->freq);
      foundState_ = s;
      const uint8_t symbol = s->symbol;
      UpdateAfterLaterSymbol();
      return symbol;
    }
  }
  if (target >= mc->summFreq) return kDamaged;
  rc.Decode(cumFreq, mc->summFreq - cumFreq);
  std::memset(charMask, 0xFF, 256);
  MaskSymbols(charMask, Stats(mc), mc->numStats + 1u);
  return kEscape;
}

inline uint16_t& PpmdModel::BinaryProbability(PpmdContext* c) {
  return binaryProbability_[sizeClass_[c->OneState()->freq - 1u]]
                           [suffixSizeClass_[Suffix(c)->numStats] + prevSuccess_ + c->flags +
                            ((runLength_ >> 26) & 0x20)];
}

// A context with one symbol: a binary choice between it and an escape.
inline int PpmdModel::DecodeInBinaryContext(RangeDecoder& rc, uint8_t* charMask) {
  PpmdContext* const mc = minContext_;
  PpmdState* const only = mc->OneState();
  uint16_t& probability = BinaryProbability(mc);
  rc.range >>= kBinTotalBits;
  if (rc.code / rc.range < probability) {
    Prefetch(only->Successor());
    rc.Decode(0, probability);
    probability = static_cast<uint16_t>(probability + (1u << kIntBits) - GetMean(probability));
    foundState_ = only;
    const uint8_t symbol = only->symbol;
    UpdateAfterBinarySymbol();
    return symbol;
  }
  rc.Decode(probability, kBinScale - probability);
  probability = static_cast<uint16_t>(probability - GetMean(probability));
  initEscape_ = kExpEscape[probability >> 10];
  std::memset(charMask, 0xFF, 256);
  charMask[only->symbol] = 0;
  prevSuccess_ = 0;
  return kEscape;
}

// Goes down the suffixes to the first with more symbols than were ruled out.
inline bool PpmdModel::EscapeToSuffix(unsigned numMasked) {
  do {
    orderFall_++;
    if (minContext_->suffix == 0) return false;
    minContext_ = Suffix(minContext_);
  } while (minContext_->numStats == numMasked);
  return true;
}

// A context after an escape: the symbols not ruled out share the
// frequency with an escape estimated by SEE. charMask is 0xFF for them and
// 0 for the others; no list of them is kept, the rare second pass finds the
// symbol again.
inline int PpmdModel::DecodeInMaskedContext(RangeDecoder& rc, uint8_t* charMask, unsigned numMasked) {
  PpmdState* const stats = Stats(minContext_);
  const unsigned count = minContext_->numStats + 1u;
  const uint32_t unmaskedFreq = unmaskedFreqs_.Sum(stats, count, charMask);

  uint32_t total;
  See* const see = SeeFor(numMasked, &total);
  total += unmaskedFreq;
  const uint32_t target = rc.Threshold(total);
  if (target < unmaskedFreq) {
    uint32_t low;
    PpmdState* const s = unmaskedFreqs_.Find(stats, charMask, target, &low);
    rc.Decode(low, s->freq);
    AdaptSee(see);
    foundState_ = s;
    const uint8_t symbol = s->symbol;
    UpdateAfterEscape();
    return symbol;
  }
  if (target >= total) return kDamaged;
  rc.Decode(unmaskedFreq, total - unmaskedFreq);
  see->scaledSum = static_cast<uint16_t>(see->scaledSum + total);
  MaskSymbols(charMask, stats, count);
  return kEscape;
}

inline int PpmdModel::DecodeAfterEscape(RangeDecoder& rc, uint8_t* charMask) {
  const unsigned numMasked = minContext_->numStats;
  if (!EscapeToSuffix(numMasked)) return kEndMark;
  return DecodeInMaskedContext(rc, charMask, numMasked);
}

PpmdModel::Outcome PpmdModel::DecodeSymbols(uint8_t* out, size_t count) {
  uint8_t charMask[256];  // filled by the escape that needs it
  RangeDecoder rc = rc_;
  for (size_t i = 0; i != count; i++) {
    int symbol = minContext_->numStats != 0 ? DecodeInFirstContext(rc, charMask) : DecodeInBinaryContext(rc, charMask);
    while (symbol == kEscape) symbol = DecodeAfterEscape(rc, charMask);
    if (symbol < 0) [[unlikely]] {
      rc_ = rc;
      return symbol == kEndMark ? Outcome::kEndMark : Outcome::kDamaged;
    }
    out[i] = static_cast<uint8_t>(symbol);
  }
  rc_ = rc;
  return Outcome::kDecoded;
}

}  // namespace codecs
