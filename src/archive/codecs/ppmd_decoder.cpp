// ZIP method 98: a two-byte header (model order, model memory in MB and
// what to do when that memory is full), then the range-coded symbols.
#include <cstdint>
#include <memory>

#include "archive/codecs/factories.h"
#include "archive/codecs/input_buffer.h"
#include "archive/codecs/ppmd_model.h"

namespace codecs {
namespace {

constexpr size_t kPieceSize = 256 * 1024;

class PpmdDecoder : public Decoder {
 public:
  void Decode(ByteSource& in, ByteSink& out, const EntryParameters& entry) override {
    if (entry.uncompressedSize == 0) return;
    InputBuffer input(in);
    const uint8_t* position = input.Begin();
    if (position > input.Limit()) position = input.Refill(position);
    // Bytes missing here read as the input's zero padding; FinishDecoding
    // or the range decoder's refill reports them.
    const unsigned header = position[0] | static_cast<unsigned>(position[1]) << 8;
    const unsigned order = (header & 0xF) + 1;
    const uint64_t memory = static_cast<uint64_t>(((header >> 4) & 0xFF) + 1) << 20;
    const unsigned restore = header >> 12;
    if (order < PpmdModel::kMinOrder) throw DecodeError("PPMd model order out of range");
    if (restore > PpmdModel::kCutOff) throw DecodeError("PPMd restoration method not supported");
    if (memory > kMaxDecoderMemory) throw DecodeError("PPMd model memory too large");

    DecoderMemoryPool ownMemory;
    PpmdModel model(static_cast<uint32_t>(memory), order, static_cast<PpmdModel::RestoreMethod>(restore),
                    entry.memory != nullptr ? *entry.memory : ownMemory);
    model.StartDecoding(input, position + 2);
    // Large pieces, which the sink takes without gathering them first.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPieceSize]);
    uint64_t remaining = entry.uncompressedSize;
    while (remaining != 0) {
      size_t n = remaining < kPieceSize ? static_cast<size_t>(remaining) : kPieceSize;
      switch (model.DecodeSymbols(buffer.get(), n)) {
        case PpmdModel::Outcome::kDecoded:
          break;
        case PpmdModel::Outcome::kEndMark:
          throw DecodeError("PPMd data ends before the entry does");
        case PpmdModel::Outcome::kDamaged:
          throw DecodeError("PPMd data damaged");
      }
      out.Write(buffer.get(), n);
      remaining -= n;
    }
    model.FinishDecoding();
  }
};

}  // namespace

std::unique_ptr<Decoder> MakePpmdDecoder() { return std::make_unique<PpmdDecoder>(); }

}  // namespace codecs
