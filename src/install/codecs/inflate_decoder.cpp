// Method 8: raw Deflate (RFC 1951), decoded by the same inflater as
// Deflate64, held to what zlib accepts.
#include "install/codecs/builtin_decoders.h"
#include "install/codecs/inflater.h"

namespace codecs {

namespace {

class InflateDecoder final : public Decoder {
 public:
  void Decode(ByteSource& in, ByteSink& out, const EntryParameters&) override {
    inflate::Inflater(inflate::kDeflate, in, out).Run();
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeInflateDecoder() { return std::make_unique<InflateDecoder>(); }

}  // namespace codecs
