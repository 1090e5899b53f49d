// Stored and deflated entries (zlib, raw deflate as ZIP wants it).
#include "publish/compressors.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace publish {

namespace {

// Size of the output buffer each deflate call fills; `out` receives at most this many bytes per
// call.
constexpr size_t kOutputChunk = 256 * 1024;

// Passes data through unchanged: ZIP method 0, extractable by version 1.0.
class StoredCompressor : public Compressor {
 public:
  void Compress(const uint8_t* data, size_t size, const ByteOutput& out) override { out(data, size); }
  void Finish(const ByteOutput&) override {}
  uint16_t ZipMethod() const override { return 0; }
  uint16_t VersionNeeded() const override { return 10; }
};

class DeflateCompressor : public Compressor {
 public:
  DeflateCompressor() : buffer_(kOutputChunk) {
    // Raw deflate (no zlib header), the strongest level: an archive is made once and fetched often.
    if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib cannot start deflating");
    }
  }
  ~DeflateCompressor() override { deflateEnd(&stream_); }
  DeflateCompressor(const DeflateCompressor&) = delete;
  DeflateCompressor& operator=(const DeflateCompressor&) = delete;

  void Compress(const uint8_t* data, size_t size, const ByteOutput& out) override {
    // zlib counts in 32 bits.
    while (size > 0) {
      const uInt piece = size > 0x40000000 ? 0x40000000u : static_cast<uInt>(size);
      stream_.next_in = const_cast<Bytef*>(data);
      stream_.avail_in = piece;
      // Run drains the stream before the next piece, so next_in and avail_in can be set afresh.
      Run(Z_NO_FLUSH, out);
      data += piece;
      size -= piece;
    }
  }

  void Finish(const ByteOutput& out) override { Run(Z_FINISH, out); }
  uint16_t ZipMethod() const override { return 8; }

 private:
  // Calls deflate until it is done. Without flushing it stops once all input is taken and the last
  // call left output room, so nothing is pending; with Z_FINISH it loops until Z_STREAM_END. Only
  // Z_STREAM_ERROR counts as failure; a call that makes no progress simply loops.
  void Run(int flush, const ByteOutput& out) {
    for (;;) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      const int rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib failed while deflating");
      const size_t produced = buffer_.size() - stream_.avail_out;
      if (produced > 0) out(buffer_.data(), produced);
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) return;
    }
  }

  z_stream stream_{};
  std::vector<uint8_t> buffer_;
};

}  // namespace

// Unknown names give nullopt, so a caller can reject them itself.
std::optional<Method> MethodByName(std::string_view name) {
  if (name == "deflate") return Method::kDeflate;
  if (name == "stored") return Method::kStored;
  if (name == "lzma") return Method::kLzma;
  return std::nullopt;
}

const char* MethodName(Method method) {
  switch (method) {
    case Method::kStored:
      return "stored";
    case Method::kDeflate:
      return "deflate";
    case Method::kLzma:
      return "lzma";
  }
  // Reached only by a value outside the enum.
  return "?";
}

std::unique_ptr<Compressor> MakeCompressor(Method method) {
  switch (method) {
    case Method::kStored:
      return std::make_unique<StoredCompressor>();
    case Method::kDeflate:
      return std::make_unique<DeflateCompressor>();
    case Method::kLzma:
      // A build without an LZMA encoder returns nullptr here and falls through to the throw below.
      if (auto lzma = MakeLzmaCompressor()) return lzma;
      break;
  }
  throw std::runtime_error("this build of update-publish cannot write LZMA");
}

}  // namespace publish
