// Method 0: the data is the file.
#include <memory>

#include "archive/codecs/builtin_decoders.h"

namespace codecs {

namespace {

constexpr size_t kBufferSize = 1024 * 1024;

class StoredDecoder : public Decoder {
 public:
  void Decode(ByteSource& in, ByteSink& out, const EntryParameters&) override {
    // Uninitialised: every byte handed on was read into it first.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBufferSize]);
    for (;;) {
      const size_t n = in.Read(buffer.get(), kBufferSize);
      if (n == 0) return;
      out.Write(buffer.get(), n);
    }
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeStoredDecoder() { return std::make_unique<StoredDecoder>(); }

}  // namespace codecs
