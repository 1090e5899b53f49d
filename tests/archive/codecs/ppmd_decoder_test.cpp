// What only the PPMd var.I rev.1 decoder (ZIP method 98) has: its header and
// the declared size. The samples of 7-Zip (orders 2 to 16, memory sizes,
// model restarts and cut-offs when the memory runs full) and damaged
// versions of them are decoded by decoder_samples_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "codec_samples.h"
#include "archive/codecs/ppmd_unmasked_freqs.h"

namespace {

using codecs_test::kPpmd;
using codecs_test::LoadSample;
using codecs_test::Sample;

codecs_test::DecodeResult DecodeWith(const std::vector<uint8_t>& data, uint64_t uncompressedSize) {
  return codecs_test::Decode(kPpmd, data, {uncompressedSize, 0}, {static_cast<uint32_t>(data.size()), 3000});
}

TEST(PpmdSizes, DeclaredSizeEndsTheEntry) {
  Sample s = LoadSample("ppmd_7z_text_o6");
  // Shorter than the data: the first bytes.
  auto prefix = DecodeWith(s.data, 5000);
  ASSERT_FALSE(prefix.failed) << prefix.error;
  ASSERT_EQ(prefix.output.size(), 5000u);
  EXPECT_TRUE(std::equal(prefix.output.begin(), prefix.output.end(), s.expected.begin()));
  // Longer: the encoder's end mark comes first.
  EXPECT_TRUE(DecodeWith(s.data, s.expected.size() + 1).failed);
}

TEST(PpmdSizes, EmptyEntryNeedsNoData) {
  auto r = DecodeWith({}, 0);
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.output.empty());
}

TEST(PpmdHeader, BadHeadersFail) {
  Sample s = LoadSample("ppmd_7z_text_o2");
  auto withHeader = [&](unsigned header) {
    std::vector<uint8_t> data = s.data;
    data[0] = static_cast<uint8_t>(header);
    data[1] = static_cast<uint8_t>(header >> 8);
    return data;
  };
  const unsigned orderField = s.data[0] & 0xF;  // order less one
  const unsigned memoryField = ((s.data[0] | s.data[1] << 8) >> 4) & 0xFF;
  struct Case {
    const char* what;
    unsigned header;
  } cases[] = {
      {"order 1", 0u | memoryField << 4},
      {"restoration method 2 (freeze)", orderField | memoryField << 4 | 2u << 12},
      {"restoration method 15", orderField | memoryField << 4 | 15u << 12},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DecodeWith(withHeader(c.header), s.expected.size()).failed) << c.what;
  }
  EXPECT_TRUE(DecodeWith({s.data[0]}, s.expected.size()).failed) << "header cut short";
  EXPECT_TRUE(DecodeWith({s.data[0], s.data[1]}, s.expected.size()).failed) << "no data after the header";
  // The range decoder's start value may not be all ones.
  EXPECT_TRUE(DecodeWith({s.data[0], s.data[1], 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 10).failed);
}

// Random data after a valid header, for each order and restoration method.
TEST(PpmdGarbage, RandomDataNeverOverruns) {
  uint32_t seed = 5;
  struct Case {
    unsigned order, restore;
  } cases[] = {{2, 0}, {3, 1}, {6, 0}, {8, 1}, {12, 0}, {16, 1}};
  for (const auto& c : cases) {
    unsigned header = (c.order - 1) | 0u << 4 | c.restore << 12;  // 1 MB of model memory
    std::vector<uint8_t> data = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    for (int i = 0; i < 20'000; i++) {
      seed = seed * 1103515245u + 12345u;
      data.push_back(static_cast<uint8_t>(seed >> 16));
    }
    auto r = DecodeWith(data, 400'000);
    EXPECT_LE(r.output.size(), 400'000u) << "order " << c.order;
    if (!r.failed) {
      EXPECT_EQ(r.output.size(), 400'000u);
    }
  }
}

// The sums after an escape, by the vector lookup where this processor has
// it and by the plain loop, against a count by hand: lists that end inside
// a vector step or on its edge, masks that rule out the upper or the lower
// symbols, and states after the list that must not count.
TEST(PpmdUnmaskedFreqs, SumAndFindMatchACountByHand) {
  std::mt19937 random(17);
  const unsigned counts[] = {1, 2, 15, 16, 17, 33, 100, 255, 256};
  enum Mask { kNone, kAllButOne, kUpperHalf, kLowerHalf, kRandom };
  std::vector<codecs::PpmdUnmaskedFreqs> variants = {codecs::PpmdUnmaskedFreqs(false)};
  if (codecs::PpmdUnmaskedFreqs(true).Vectorised()) variants.emplace_back(true);

  for (unsigned count : counts) {
    for (Mask maskKind : {kNone, kAllButOne, kUpperHalf, kLowerHalf, kRandom}) {
      // The list and the slack after it, which holds states of its own.
      std::vector<codecs::PpmdState> states(count + codecs::PpmdMemory::kReadSlack / sizeof(codecs::PpmdState) + 1);
      std::vector<uint8_t> symbols(256);
      std::iota(symbols.begin(), symbols.end(), 0);
      std::shuffle(symbols.begin(), symbols.end(), random);
      for (size_t i = 0; i < states.size(); i++) {
        states[i].symbol = symbols[i % 256];
        states[i].freq = static_cast<uint8_t>(1 + random() % 255);
      }
      uint8_t charMask[256];
      for (unsigned sym = 0; sym < 256; sym++) {
        const bool open = maskKind == kNone || (maskKind == kAllButOne && sym == states[count - 1].symbol) ||
                          (maskKind == kUpperHalf && sym < 128) || (maskKind == kLowerHalf && sym >= 128) ||
                          (maskKind == kRandom && random() % 2 == 0);
        charMask[sym] = open ? 0xFF : 0;
      }
      std::vector<uint32_t> before;  // the running total before each state
      uint32_t expected = 0;
      for (unsigned i = 0; i < count; i++) {
        before.push_back(expected);
        expected += states[i].freq & charMask[states[i].symbol];
      }

      for (auto& freqs : variants) {
        SCOPED_TRACE(testing::Message() << "count " << count << ", mask " << maskKind << ", vector "
                                        << freqs.Vectorised());
        ASSERT_EQ(freqs.Sum(states.data(), count, charMask), expected);
        for (uint32_t target = 0; target < expected; target += 1 + target / 7) {
          uint32_t low = 0;
          const codecs::PpmdState* found = freqs.Find(states.data(), charMask, target, &low);
          const auto index = static_cast<size_t>(found - states.data());
          ASSERT_LT(index, count) << "target " << target;
          EXPECT_EQ(low, before[index]) << "target " << target;
          EXPECT_LE(low, target);
          EXPECT_LT(target, low + (found->freq & charMask[found->symbol]));
        }
      }
    }
  }
}

}  // namespace
