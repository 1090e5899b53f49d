// LZMA entries (ZIP method 14) with liblzma's LZMA1 encoder. The entry's data
// starts with the ZIP LZMA header: the encoder's version (2 bytes), the size
// of the properties (2 bytes, little-endian) and the 5 property bytes; the
// stream ends with the end marker, which general purpose flag bit 1 announces.
#include <lzma.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "publish/compressors.h"

namespace publish {

namespace {

constexpr size_t kOutputChunk = 256 * 1024;
// liblzma's default preset: an 8 MiB dictionary, about 94 MiB while encoding.
constexpr uint32_t kPreset = 6;
// General purpose flag bit 1 of method 14: the data ends with an end marker.
constexpr uint16_t kFlagEndMarker = 1u << 1;

class LzmaCompressor : public Compressor {
 public:
  LzmaCompressor() : buffer_(kOutputChunk) {
    if (lzma_lzma_preset(&options_, kPreset)) throw std::runtime_error("liblzma lacks its default preset");
    const std::array<lzma_filter, 2> filters = {{{LZMA_FILTER_LZMA1, &options_}, {LZMA_VLI_UNKNOWN, nullptr}}};
    if (lzma_raw_encoder(&stream_, filters.data()) != LZMA_OK) throw std::runtime_error("liblzma cannot start");
  }
  ~LzmaCompressor() override { lzma_end(&stream_); }
  LzmaCompressor(const LzmaCompressor&) = delete;
  LzmaCompressor& operator=(const LzmaCompressor&) = delete;

  void Compress(const uint8_t* data, size_t size, const ByteOutput& out) override {
    WriteHeader(out);
    stream_.next_in = data;
    stream_.avail_in = size;
    Run(LZMA_RUN, out);
  }

  void Finish(const ByteOutput& out) override {
    WriteHeader(out);
    Run(LZMA_FINISH, out);
  }

  uint16_t ZipMethod() const override { return 14; }
  uint16_t Flags() const override { return kFlagEndMarker; }
  uint16_t VersionNeeded() const override { return 63; }

 private:
  void WriteHeader(const ByteOutput& out) {
    if (headerWritten_) return;
    headerWritten_ = true;
    const uint32_t version = lzma_version_number();  // MMMmmmppps
    const uint32_t dict = options_.dict_size;
    const std::array<uint8_t, 9> header = {
        static_cast<uint8_t>(version / 10000000u), static_cast<uint8_t>(version / 10000u % 1000u), 5, 0,
        static_cast<uint8_t>((options_.pb * 5 + options_.lp) * 9 + options_.lc),
        static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8), static_cast<uint8_t>(dict >> 16),
        static_cast<uint8_t>(dict >> 24)};
    out(header.data(), header.size());
  }

  void Run(lzma_action action, const ByteOutput& out) {
    for (;;) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = buffer_.size();
      const lzma_ret rc = lzma_code(&stream_, action);
      if (rc != LZMA_OK && rc != LZMA_STREAM_END) throw std::runtime_error("liblzma failed while compressing");
      const size_t produced = buffer_.size() - stream_.avail_out;
      if (produced > 0) out(buffer_.data(), produced);
      if (action == LZMA_FINISH ? rc == LZMA_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) return;
    }
  }

  lzma_options_lzma options_{};
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<uint8_t> buffer_;
  bool headerWritten_ = false;
};

}  // namespace

bool LzmaAvailable() { return true; }

std::unique_ptr<Compressor> MakeLzmaCompressor() { return std::make_unique<LzmaCompressor>(); }

}  // namespace publish
