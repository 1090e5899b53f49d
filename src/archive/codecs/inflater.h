#pragma once
// Decodes one deflated or enhanced deflated (Deflate64) stream: stored,
// fixed-code and dynamic-code blocks up to the final block. Decoded bytes collect behind a
// 64 KiB history in one buffer and go to the sink in large pieces; the
// buffer's size does not depend on the entry.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/codecs/decoder.h"
#include "archive/codecs/decoder_memory.h"
#include "archive/codecs/inflate_huffman.h"
#include "archive/codecs/inflate_symbols.h"
#include "archive/codecs/input_buffer.h"

namespace codecs::inflate {

class Inflater {
 public:
  // The buffer and the tables come from `memory` when given (kept across the
  // entries of an archive, so that each entry does not fault in fresh pages).
  Inflater(const Format& format, ByteSource& source, ByteSink& sink, DecoderMemoryPool* memory);
  void Run();

 private:
  // Output buffer: history, then the piece being produced, then room for the
  // longest match and for word-wise copies that run a few bytes over.
  static constexpr size_t kPieceSize = 256 * 1024;
  static constexpr size_t kCopySlack = 32;
  static constexpr size_t kBufferSize = kWindowSize + kPieceSize + kMaxMatchLength + kCopySlack;

  uint32_t TakeBits(unsigned count);
  void EnsureBits(unsigned count);
  void ReadStoredBlock();
  void UseFixedCodes();
  void ReadDynamicCodes();
  void DecodeCompressedBlock();
  void DecodeCompressedBlockPlain(bool longLengths);
  void DecodeCompressedBlockBmi2(bool longLengths);
  template <bool kBmi2, bool kLongLengths>
  [[gnu::always_inline]] inline void DecodeCompressedBlockInline();
  void Flush();

  const Format& format_;
  ByteSink& sink_;
  InputBuffer input_;
  // Bit reader state: bits_ holds count_ unread bits, lowest first; in_ is the
  // next byte of input_ not yet in bits_.
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  const uint8_t* in_;

  std::unique_ptr<uint8_t[]> ownMemory_;  // without a pool
  uint8_t* buffer_;
  uint8_t* out_;               // next byte to produce
  const uint8_t* history_;     // oldest byte a match may reach
  bool fixedCodesLoaded_ = false;
  // The literal/length table, then the distance table: one pointer reaches
  // both in the decoding loop.
  uint32_t* tables_;
  static constexpr size_t kDistTableStart = kLitLenTableSize;
  static constexpr size_t kTablesBytes = (kLitLenTableSize + kDistTableSize) * sizeof(uint32_t);
  const bool bmi2_;  // the processor has BMI2: the decoding loop is built for it too
};

}  // namespace codecs::inflate
