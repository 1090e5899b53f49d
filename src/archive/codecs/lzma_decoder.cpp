// ZIP method 14: a small header (the encoder's version, the size of the
// properties, the properties), then one raw LZMA stream. General purpose
// bit 1 tells that the stream closes with an end marker.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/codecs/factories.h"
#include "archive/codecs/input_buffer.h"
#include "archive/codecs/lzma_stream.h"

namespace codecs {
namespace {

constexpr uint16_t kEndMarkerFlag = 1u << 1;
constexpr unsigned kPropertiesSize = 5;
constexpr size_t kHeaderSize = 4 + kPropertiesSize;
static_assert(kHeaderSize <= InputBuffer::kPadding);

class LzmaDecoder : public Decoder {
 public:
  void Decode(ByteSource& in, ByteSink& out, const EntryParameters& entry) override {
    const bool endMarker = (entry.generalPurposeFlags & kEndMarkerFlag) != 0;
    // An empty entry without end marker needs nothing of its data.
    if (entry.uncompressedSize == 0 && !endMarker) return;
    InputBuffer input(in);
    // The first buffer holds the whole header, or all the data and then
    // zero padding, which is longer than the header.
    const uint8_t* header = input.Begin();
    input.CheckConsumed(kHeaderSize * 8);
    // header[0..1]: the version of the encoder, which does not matter.
    const unsigned propertiesSize = header[2] | static_cast<unsigned>(header[3]) << 8;
    if (propertiesSize != kPropertiesSize) throw DecodeError("LZMA entry with unexpected properties size");
    DecoderMemoryPool ownMemory;
    LzmaStream stream(ParseLzmaProperties(header + 4), entry.uncompressedSize, endMarker,
                      entry.memory != nullptr ? *entry.memory : ownMemory);
    stream.Decode(input, header + kHeaderSize, out);
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeLzmaDecoder() { return std::make_unique<LzmaDecoder>(); }

}  // namespace codecs
