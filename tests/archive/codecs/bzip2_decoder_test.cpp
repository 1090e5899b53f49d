// What only the bzip2 decoder has: its headers, its streams one after the
// other, what follows them. The samples of Debian's bzip2, Python's bz2
// module and 7-Zip and damaged versions of them are decoded by
// decoder_samples_test.cpp.
#include <gtest/gtest.h>

#include "codec_samples.h"

namespace codecs_test {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

DecodeResult DecodeBzip2(const std::vector<uint8_t>& data) { return Decode(kBzip2, data, {}); }

TEST(Bzip2Decoder, GarbageFails) {
  for (const auto& prefix : {Bytes(""), Bytes("BZh9"), Bytes("BZh91AY&SY")}) {
    for (const Damaged& garbage : GarbageVersions(prefix, 3)) {
      SCOPED_TRACE(garbage.what);
      EXPECT_TRUE(DecodeBzip2(garbage.data).failed);
    }
  }
}

// Single damages at known places of a stream of one 900k block.
TEST(Bzip2Decoder, DamagedHeadersFail) {
  const Sample sample = LoadSample("bz_text_tool_9");
  struct Case {
    const char* what;
    size_t byte;
    uint8_t mask;  // xor
  };
  const Case cases[] = {
      {"stream signature", 0, 0x01},
      {"block size digit 0", 3, '9' ^ '0'},
      {"block size smaller than the block", 3, '9' ^ '1'},
      {"block magic", 4, 0x10},
      {"block CRC", 11, 0x01},
      {"randomised block", 14, 0x80},  // the bit after the block CRC
      {"block origin too large", 14, 0x7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = sample.data;
    data[c.byte] ^= c.mask;
    EXPECT_TRUE(DecodeBzip2(data).failed);
  }
  std::vector<uint8_t> data = sample.data;
  data[data.size() - 2] ^= 0x01;  // in the stream CRC, which ends the data
  EXPECT_TRUE(DecodeBzip2(data).failed) << "stream CRC";
}

// After the last stream, bytes that start no further stream are ignored,
// as by the bzip2 tools; a further stream that is cut short is not.
TEST(Bzip2Decoder, WhatFollowsTheLastStream) {
  const Sample sample = LoadSample("bz_runs_tool_9");
  for (const auto& tail : {Bytes(std::string(100, '\0')), Bytes("junk after the stream"), Bytes("BZ")}) {
    std::vector<uint8_t> data = sample.data;
    data.insert(data.end(), tail.begin(), tail.end());
    const DecodeResult r = DecodeBzip2(data);
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(r.output == sample.expected);
  }
  std::vector<uint8_t> data = sample.data;
  const auto next = Bytes("BZh91AY&SY");
  data.insert(data.end(), next.begin(), next.end());
  EXPECT_TRUE(DecodeBzip2(data).failed);
}

}  // namespace
}  // namespace codecs_test
