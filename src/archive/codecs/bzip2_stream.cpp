/*
 * Bunzip2 drives the decoding: Run reads stream headers one after another, DecodeStream reads
 * block markers until the end marker, and DecodeBlock reads a block's symbols, undoes the
 * transform and emits bytes into a fixed output buffer. That buffer goes to the sink whenever Emit
 * stops short and once more at the end of Run, so it can hold bytes from several blocks. The word
 * array and the InverseBwt are kept across streams and replaced only when a stream needs a larger
 * block size.
 */
#include "archive/codecs/bzip2_stream.h"

#include "archive/codecs/bzip2_crc.h"

namespace codecs::bzip2 {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;      // digits of pi
constexpr uint64_t kEndOfStreamMagic = 0x177245385090;  // square root of pi

}  // namespace

Bunzip2::Bunzip2(ByteSource& source, ByteSink& sink)
    : sink_(sink),
      input_(source),
      reader_(input_),
      symbols_(std::make_unique<BlockSymbolReader>()),
      output_(new uint8_t[kOutputSize]) {
  out_ = output_.get();
}

void Bunzip2::Run() {
  bool first = true;
  while (ReadStreamHeader(first)) {
    DecodeStream();
    first = false;
  }
  FlushOutput();
}

bool Bunzip2::ReadStreamHeader(bool first) {
  // Streams may follow one another. Anything after the last one that does
  // not start a stream is ignored, as the bzip2 tools do.
  if (!first && reader_.AtEndOfData()) return false;
  const uint32_t signature = reader_.Take(24);
  const uint32_t level = reader_.Take(8);
  const bool valid = signature == 0x425a68 && level >= '1' && level <= '9';  // "BZh1".."BZh9"
  if (!valid) {
    if (first) throw DecodeError("not bzip2 data");
    return false;
  }
  // A level of '9' gives 900000 words.
  maxBlockSize_ = (level - '0') * 100000;
  if (wordsCapacity_ < maxBlockSize_) {
    // The old buffers are freed before the new ones are allocated, so the two never coexist; a
    // later smaller level keeps the larger buffers.
    words_.reset();
    bwt_.reset();
    words_.reset(new uint32_t[maxBlockSize_]);
    bwt_ = std::make_unique<InverseBwt>(maxBlockSize_);
    wordsCapacity_ = maxBlockSize_;
  }
  return true;
}

void Bunzip2::DecodeStream() {
  uint32_t combined = 0;
  for (;;) {
    // A 48-bit marker from two 24-bit reads, the first in the high bits.
    const uint64_t magic = uint64_t{reader_.Take(24)} << 24 | reader_.Take(24);
    if (magic == kEndOfStreamMagic) break;
    if (magic != kBlockMagic) throw DecodeError("bad block header");
    // Each block's CRC is folded in after rotating the running value left by one bit.
    combined = (combined << 1 | combined >> 31) ^ DecodeBlock();
  }
  if (reader_.Take(32) != combined) throw DecodeError("stream CRC mismatch");
  reader_.AlignToByte();
  // The zeros after the end of the data must not have completed the stream.
  input_.CheckConsumed(reader_.ConsumedBits());
}

uint32_t Bunzip2::DecodeBlock() {
  const uint32_t storedCrc = reader_.Take(32);
  if (reader_.Take(1)) throw DecodeError("randomised blocks are not supported");
  const uint32_t origin = reader_.Take(24);
  const BlockBytes block = symbols_->Read(reader_, words_.get(), maxBlockSize_);
  if (origin >= block.size) throw DecodeError("bad block origin");
  bwt_->Start(words_.get(), block.size, block.counts, origin);

  BlockCrc crc;
  const uint8_t* const end = output_.get() + kOutputSize;
  for (;;) {
    uint8_t* const start = out_;
    out_ = bwt_->Emit(out_, end);
    // Only the bytes written in this round are added to the CRC.
    crc.Update(start, static_cast<size_t>(out_ - start));
    if (bwt_->Done()) break;
    // Emit stopped because room fell below kMaxStep, so the buffer is emptied and reading goes on.
    FlushOutput();
  }
  if (crc.Value() != storedCrc) throw DecodeError("block CRC mismatch");
  return storedCrc;
}

void Bunzip2::FlushOutput() {
  if (out_ != output_.get()) sink_.Write(output_.get(), static_cast<size_t>(out_ - output_.get()));
  out_ = output_.get();
}

}  // namespace codecs::bzip2
