// What only the LZMA decoder (ZIP method 14) has: its header, the declared
// size against the end marker, its window. The samples of liblzma and 7-Zip
// and damaged versions of them are decoded by decoder_samples_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_samples.h"
#include "archive/codecs/lzma_stream.h"

namespace {

using codecs_test::kLzma;
using codecs_test::LoadSample;
using codecs_test::Sample;

constexpr uint16_t kEndMarker = 0x0002;
constexpr size_t kHeaderSize = 9;  // version, properties size, properties

codecs_test::DecodeResult DecodeWith(const std::vector<uint8_t>& data, uint64_t uncompressedSize, uint16_t flags) {
  return codecs_test::Decode(kLzma, data, {uncompressedSize, flags}, {static_cast<uint32_t>(data.size()), 3000});
}

// The declared size and the end marker must agree with the stream.
TEST(LzmaSizes, MustAgreeWithTheStream) {
  Sample withMarker = LoadSample("lzma_py_text_default");
  Sample withoutMarker = LoadSample("lzma_7z_text_no_end_marker");
  const size_t n = withMarker.expected.size();

  // Marker before the declared end.
  EXPECT_TRUE(DecodeWith(withMarker.data, n + 1, kEndMarker).failed);
  // More data than declared before the marker.
  EXPECT_TRUE(DecodeWith(withMarker.data, n - 1, kEndMarker).failed);
  // Without the flag, the declared size ends the stream wherever it is.
  auto prefix = DecodeWith(withMarker.data, 1000, 0);
  ASSERT_FALSE(prefix.failed) << prefix.error;
  EXPECT_TRUE(std::equal(prefix.output.begin(), prefix.output.end(), withMarker.expected.begin()));
  EXPECT_EQ(prefix.output.size(), 1000u);
  // A stream without marker declared longer than it is runs out of data.
  EXPECT_TRUE(DecodeWith(withoutMarker.data, withoutMarker.expected.size() + 100, 0).failed);
  // Said to have a marker that is not there.
  EXPECT_TRUE(DecodeWith(withoutMarker.data, withoutMarker.expected.size(), kEndMarker).failed);
}

TEST(LzmaSizes, EmptyEntryWithoutMarkerNeedsNoData) {
  auto r = DecodeWith({}, 0, 0);
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.output.empty());
}

std::vector<uint8_t> Header(uint8_t propsSizeLow, uint8_t lcLpPb, uint32_t dict) {
  std::vector<uint8_t> h = {9, 20, propsSizeLow, 0, lcLpPb};
  for (int i = 0; i < 4; i++) h.push_back(static_cast<uint8_t>(dict >> (8 * i)));
  return h;
}

TEST(LzmaHeader, BadHeadersFail) {
  Sample s = LoadSample("lzma_py_text_fast");
  std::vector<uint8_t> stream(s.data.begin() + kHeaderSize, s.data.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
  } cases[] = {
      {"properties size 4", Header(4, 0x5D, 1 << 20)},
      {"properties size 6", Header(6, 0x5D, 1 << 20)},
      {"lc/lp/pb byte 225", Header(5, 225, 1 << 20)},
      {"dictionary one byte over the limit", Header(5, 0x5D, (256u << 20) + 1)},
      {"dictionary 4 GiB", Header(5, 0x5D, 0xFFFFFFFFu)},
      {"header cut short", {9, 20, 5}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = c.header;
    if (data.size() == kHeaderSize) data.insert(data.end(), stream.begin(), stream.end());
    EXPECT_TRUE(DecodeWith(data, s.expected.size(), kEndMarker).failed) << c.what;
  }
  // The largest dictionary an entry may have is accepted.
  std::vector<uint8_t> data = Header(5, 0x5D, 256u << 20);
  data.insert(data.end(), stream.begin(), stream.end());
  auto r = DecodeWith(data, s.expected.size(), kEndMarker);
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.output == s.expected);
}

TEST(LzmaHeader, StreamMustStartWithZero) {
  Sample s = LoadSample("lzma_py_one_byte");
  s.data[kHeaderSize] = 1;
  EXPECT_TRUE(DecodeWith(s.data, 1, kEndMarker).failed);
}

// The window holds no more than the entry, whatever dictionary is declared,
// and never more than the dictionary.
TEST(LzmaWindow, IsBoundedByEntryAndDictionary) {
  codecs::LzmaProperties p;
  codecs::DecoderMemoryPool memory;
  p.dictionarySize = 256u << 20;
  EXPECT_LE(codecs::LzmaStream(p, 1000, true, memory).WindowSize(), 4096u);
  EXPECT_LE(codecs::LzmaStream(p, 1000, false, memory).WindowSize(), 4096u);
  EXPECT_EQ(codecs::LzmaStream(p, 3u << 20, true, memory).WindowSize(), 3u << 20);
  p.dictionarySize = 1u << 16;
  EXPECT_EQ(codecs::LzmaStream(p, 1ull << 40, true, memory).WindowSize(), 1u << 16);
  p.dictionarySize = (256u << 20) + 16;
  EXPECT_THROW(codecs::LzmaStream(p, 100, true, memory), codecs::DecodeError);
}

TEST(LzmaGarbage, RandomDataAfterValidHeaderNeverOverruns) {
  uint32_t seed = 99;
  for (int round = 0; round < 40; round++) {
    std::vector<uint8_t> data = Header(5, static_cast<uint8_t>(round * 5 % 225), 4096);
    data.push_back(0);
    for (int i = 0; i < 3000; i++) {
      seed = seed * 1103515245u + 12345u;
      data.push_back(static_cast<uint8_t>(seed >> 16));
    }
    for (uint16_t flags : {uint16_t{0}, kEndMarker}) {
      auto r = DecodeWith(data, 50000, flags);
      EXPECT_LE(r.output.size(), 50000u);
      if (!r.failed) {
        EXPECT_EQ(r.output.size(), 50000u);
      }
    }
  }
}

// The range decoder reads every byte the encoder wrote, the last ones only
// for the final symbols: data missing its last few bytes must fail however
// the reading is split into pieces, not decode from the zero padding after
// the data.
TEST(LzmaEnd, DataShortOfItsLastBytesFails) {
  for (const Sample& listed : codecs_test::ListSamples(kLzma)) {
    const Sample s = LoadSample(listed.name);
    // A stream read only up to its declared size leaves its end marker unread.
    if (s.expected.empty() || s.name == "lzma_py_text_size_only") continue;
    for (size_t missing = 1; missing <= 8 && missing < s.data.size() - kHeaderSize; ++missing) {
      SCOPED_TRACE(s.name + " without its last " + std::to_string(missing) + " bytes");
      const std::vector<uint8_t> cut(s.data.begin(), s.data.end() - static_cast<std::ptrdiff_t>(missing));
      for (size_t largest : {size_t{1}, size_t{5000}, cut.size()}) {
        EXPECT_TRUE(codecs_test::Decode(kLzma, cut, {s.expected.size(), s.flags}, {7, largest}).failed);
      }
    }
  }
}

}  // namespace
