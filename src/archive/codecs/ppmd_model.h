#pragma once
// PPMd variant I revision 1, the model of ZIP method 98, with its
// carry-less range decoder. Decoding a symbol and updating the model are
// one step, since the model learns from every symbol it gives out.
#include <cstddef>
#include <cstdint>

#include "archive/codecs/input_buffer.h"
#include "archive/codecs/ppmd_memory.h"
#include "archive/codecs/ppmd_unmasked_freqs.h"

namespace codecs {

class PpmdModel {
 public:
  static constexpr unsigned kMinOrder = 2;
  static constexpr unsigned kMaxOrder = 16;
  enum RestoreMethod : unsigned { kRestart = 0, kCutOff = 1 };

  // memorySize in bytes; maxOrder kMinOrder..kMaxOrder.
  // The model's memory comes from `pool`.
  PpmdModel(uint32_t memorySize, unsigned maxOrder, RestoreMethod restoreMethod, DecoderMemoryPool& pool);

  // How a run of symbols was decoded.
  enum class Outcome {
    kDecoded,  // every symbol asked for
    kEndMark,  // the data says it has ended before them
    kDamaged,  // the data cannot be decoded
  };

  // Reads the range decoder's first four bytes from the read position.
  void StartDecoding(InputBuffer& input, const uint8_t* position);
  // Decodes count symbols into out.
  Outcome DecodeSymbols(uint8_t* out, size_t count);
  // Throws DecodeError when the symbols decoded took bytes past the end of
  // the data (the zero padding of the input).
  void FinishDecoding() const;

 private:
  // Adaptive escape estimation (SEE): the escape frequency of a context
  // with masked symbols, learnt from earlier escapes in similar contexts.
  struct See {
    uint16_t scaledSum;  // the mean escape frequency, shifted left by shift
    uint8_t shift;
    uint8_t count;  // uses left until shift grows
  };

  // The carry-less range decoder. DecodeSymbols works on a copy in locals,
  // which the model's stores into its memory block cannot alias.
  struct RangeDecoder {
    uint32_t range = 0, code = 0, low = 0;
    InputBuffer* input = nullptr;
    const uint8_t* in = nullptr;
    const uint8_t* limit = nullptr;

    uint32_t NextByte() {
      if (in > limit) [[unlikely]]
        Refill();
      return *in++;
    }
    // Takes nothing by address, so that the decoder's copy stays in
    // registers.
    struct ReadPosition {
      const uint8_t* in;
      const uint8_t* limit;
    };
    [[gnu::noinline]] static ReadPosition Refill(InputBuffer* input, const uint8_t* in);
    void Refill() {
      const ReadPosition p = Refill(input, in);
      in = p.in;
      limit = p.limit;
    }
    [[gnu::always_inline]] inline uint32_t Threshold(uint32_t total);
    [[gnu::always_inline]] inline void Decode(uint32_t start, uint32_t size);
  };

  PpmdContext* Ctx(uint32_t ref) const { return memory_.At<PpmdContext>(ref); }
  PpmdState* Stats(const PpmdContext* c) const { return memory_.At<PpmdState>(c->stats); }
  PpmdContext* Suffix(const PpmdContext* c) const { return Ctx(c->suffix); }
  uint32_t Ref(const void* p) const { return memory_.Ref(p); }
  bool InUnits(uint32_t ref) const { return memory_.Base() + ref >= memory_.unitsStart; }
  // Asks the processor early for what a reference points to: the context a
  // state leads to, which the next symbol starts from, or a suffix, where an
  // escape goes on.
  void Prefetch(uint32_t ref) const { __builtin_prefetch(memory_.Base() + ref); }

  // Restart: the model as at the start of the data.
  void RestartModel();
  void CreateOrderZeroContext();
  void ResetBinaryProbabilities();
  void ResetSee();

  // Decoding, one step per kind of context. Each gives the symbol (0 to
  // 255), or kEscape after an escape to the suffix (charMask then holds 0
  // for the symbols ruled out), or kEndMark / kDamaged: one int, which
  // stays in a register.
  static constexpr int kEndMark = -1;
  static constexpr int kDamaged = -2;
  static constexpr int kEscape = -3;
  [[gnu::always_inline]] inline int DecodeInFirstContext(RangeDecoder& rc, uint8_t* charMask);
  [[gnu::always_inline]] inline int DecodeInBinaryContext(RangeDecoder& rc, uint8_t* charMask);
  [[gnu::always_inline]] inline int DecodeAfterEscape(RangeDecoder& rc, uint8_t* charMask);
  [[gnu::always_inline]] inline bool EscapeToSuffix(unsigned numMasked);
  [[gnu::always_inline]] inline int DecodeInMaskedContext(RangeDecoder& rc, uint8_t* charMask, unsigned numMasked);
  [[gnu::always_inline]] inline uint16_t& BinaryProbability(PpmdContext* c);
  See* SeeFor(unsigned numMasked, uint32_t* escapeFreq);
  static void AdaptSee(See* see);

  // The model learns the decoded symbol.
  [[gnu::always_inline]] inline void UpdateAfterFirstSymbol();
  [[gnu::always_inline]] inline void UpdateAfterLaterSymbol();
  [[gnu::always_inline]] inline void UpdateAfterBinarySymbol();
  void UpdateAfterEscape();
  [[gnu::always_inline]] inline void MoveToSuccessor();

  // Rescale: halves the frequencies of minContext_ when one grew too large.
  void Rescale();
  [[gnu::always_inline]] inline void MoveFoundStateToFront();
  [[gnu::always_inline]] inline unsigned HalveFrequencies(unsigned* escapeFreq);
  void KeepOnlyFirstSymbol(unsigned escapeFreq);
  void DropZeroFrequencySymbols(unsigned numZero);

  // Update of the contexts from maxContext_ down to minContext_, which had
  // not seen the symbol, and of the successors.
  void UpdateModel();
  [[gnu::always_inline]] inline PpmdState* RaiseInSuffix(uint8_t symbol);
  [[gnu::always_inline]] inline bool AddSymbol(PpmdContext* c, const PpmdState& found, uint32_t successor, unsigned minNumStats,
                 unsigned minOthersFreq);
  [[gnu::always_inline]] inline bool GrowStats(PpmdContext* c);
  [[gnu::always_inline]] inline bool BinaryToList(PpmdContext* c, unsigned minNumStats);
  [[gnu::always_inline]] inline static unsigned NewSymbolFreq(PpmdContext* c, unsigned foundFreq, unsigned minOthersFreq);

  // Create successors: the contexts of the next higher orders.
  PpmdContext* CreateSuccessors(bool skip, PpmdState* suffixState, PpmdContext* c);
  [[gnu::always_inline]] inline PpmdState* RaiseForSuccessor(PpmdContext* c, uint8_t symbol);
  [[gnu::always_inline]] inline PpmdState UpState(PpmdContext* c, uint32_t upBranch) const;
  PpmdContext* ReduceOrder(PpmdState* suffixState, PpmdContext* c);
  [[gnu::always_inline]] inline PpmdState* RaiseForReducedOrder(PpmdContext* c, uint8_t symbol);

  // The memory ran full: restart or cut the model down.
  void RestoreModel(PpmdContext* failedAt);
  uint32_t CutOff(PpmdContext* c, unsigned order);
  void Refresh(PpmdContext* c, unsigned oldNu, unsigned scale);
  void ListToBinary(PpmdContext* c, PpmdState* only);

  PpmdMemory memory_;
  PpmdContext* minContext_ = nullptr;
  PpmdContext* maxContext_ = nullptr;
  PpmdState* foundState_ = nullptr;
  unsigned orderFall_ = 0, initEscape_ = 0, prevSuccess_ = 0, maxOrder_;
  // A signed count kept in two's complement: negative after an escape.
  uint32_t runLength_ = 0, initRunLength_ = 0;
  RestoreMethod restoreMethod_;

  RangeDecoder rc_;
  PpmdUnmaskedFreqs unmaskedFreqs_;

  // Counts squeezed into classes: a frequency or a number of symbols into
  // the rows of binaryProbability_ and see_, a suffix's number of symbols
  // into a column of binaryProbability_.
  uint8_t sizeClass_[260];
  uint8_t suffixSizeClass_[256];
  See fullContextSee_;  // the context with all 256 symbols: escape frequency 1
  See see_[24][32];
  uint16_t binaryProbability_[25][64];  // of a binary context's symbol, of kBinScale
};

}  // namespace codecs
