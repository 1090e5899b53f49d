// Method 8, raw Deflate (RFC 1951), held to what zlib accepts, and method 9,
// enhanced deflated (Deflate64): one inflater, two formats.
#include "archive/codecs/builtin_decoders.h"
#include "archive/codecs/factories.h"
#include "archive/codecs/inflater.h"

namespace codecs {

namespace {

class InflateDecoder final : public Decoder {
 public:
  explicit InflateDecoder(const inflate::Format& format) : format_(format) {}
  void Decode(ByteSource& in, ByteSink& out, const EntryParameters& entry) override {
    inflate::Inflater(format_, in, out, entry.memory).Run();
  }

 private:
  const inflate::Format& format_;
};

}  // namespace

std::unique_ptr<Decoder> MakeInflateDecoder() { return std::make_unique<InflateDecoder>(inflate::kDeflate); }
std::unique_ptr<Decoder> MakeDeflate64Decoder() { return std::make_unique<InflateDecoder>(inflate::kDeflate64); }

}  // namespace codecs
