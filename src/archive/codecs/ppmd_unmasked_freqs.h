#pragma once
// The frequencies a context leaves to its symbols after an escape, when
// the symbols of the higher orders are ruled out: charMask holds 0 for
// those and 0xFF for the others. Summing them over a list of up to 256
// states is the decoder's hot loop on data that escapes often, so where the
// processor has AVX2 the mask is looked up for 16 states at once.
#include <cstdint>

#include "archive/codecs/ppmd_memory.h"

namespace codecs {

class PpmdUnmaskedFreqs {
 public:
  static constexpr unsigned kBlock = 16;  // states per vector step

  // The vector lookup where the processor has it, unless told not to.
  explicit PpmdUnmaskedFreqs(bool allowVector = true);

  bool Vectorised() const { return vectorised_; }

  // The total over stats[0..count), count 1..256. Reads up to
  // PpmdMemory::kReadSlack bytes past the list.
  uint32_t Sum(const PpmdState* stats, unsigned count, const uint8_t* charMask);

  // The state of the same list at which the running total first exceeds
  // target, which is below Sum's total; low gets the total before it.
  PpmdState* Find(PpmdState* stats, const uint8_t* charMask, uint32_t target, uint32_t* low) const;

 private:
  bool vectorised_;
  // The last Sum's totals per block of kBlock states, so that Find skips
  // whole blocks. Each block's total is in four parts.
  uint64_t blockTotals_[256 / kBlock][4];
  // And the frequencies kept, one per 16-bit lane in its high byte, so
  // that Find looks into a block without the list and the mask.
  uint16_t blockFreqs_[256 / kBlock][kBlock];
};

}  // namespace codecs
