// The decoder of deflated entries (method 8) against zlib: data zlib's
// deflate made decodes to itself, and hand-written streams at the edges of
// the format are refused or decoded exactly as zlib's inflate does.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <random>
#include <string>

#include "codec_samples.h"
#include "deflate64_stream_writer.h"

namespace codecs_test {
namespace {

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level, int strategy, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -windowBits, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's reading of raw deflate data, or nothing when it refuses it.
std::optional<std::vector<uint8_t>> ZlibInflate(const std::vector<uint8_t>& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::vector<uint8_t> out(1 << 20);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::vector<uint8_t> Corpus(const std::string& kind, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes;
  const std::string words[] = {"update ", "Quorbix ", "archive ", "entry ", "deflate ", "\n", "0123 "};
  while (bytes.size() < size) {
    if (kind == "random") {
      bytes.push_back(static_cast<uint8_t>(rng()));
    } else if (kind == "text") {
      const std::string& w = words[rng() % 7];
      bytes.insert(bytes.end(), w.begin(), w.end());
    } else if (kind == "runs") {
      bytes.insert(bytes.end(), 1 + rng() % 2000, static_cast<uint8_t>(rng() % 4));
    } else {  // mixed: text, random stretches and far repeats
      const size_t at = bytes.size();
      const size_t n = 1 + rng() % 3000;
      for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(rng() % 3 ? 'a' + rng() % 8 : rng()));
      if (at > 40'000) bytes.insert(bytes.end(), bytes.begin() + (at - 32'768), bytes.begin() + (at - 30'000));
    }
  }
  bytes.resize(size);
  return bytes;
}

TEST(InflateDecoder, DecodesWhatZlibDeflated) {
  for (const char* kind : {"text", "random", "runs", "mixed"}) {
    const std::vector<uint8_t> data = Corpus(kind, 700'000, 7);
    for (int level : {0, 1, 6, 9}) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        for (int windowBits : {9, 15}) {
          SCOPED_TRACE(std::string(kind) + " level " + std::to_string(level) + " strategy " +
                       std::to_string(strategy) + " window " + std::to_string(windowBits));
          const std::vector<uint8_t> compressed = Deflate(data, level, strategy, windowBits);
          const DecodeResult r = Decode(kDeflated, compressed, {data.size(), 0}, {static_cast<uint32_t>(level)});
          ASSERT_FALSE(r.failed) << r.error;
          EXPECT_TRUE(r.output == data) << "decoded " << r.output.size() << " of " << data.size() << " bytes";
          EXPECT_FALSE(r.readAfterEnd);
          EXPECT_GE(r.smallestWrite, 64u * 1024);
        }
      }
    }
  }
}

// A dynamic block header. The code lengths are sent with a precode that
// gives the lengths 0 to 15 (or, with `precodeSymbols`, fewer of them) four
// bits each.
void DynamicHeader(Deflate64Writer& w, bool final, const std::vector<uint8_t>& litlen,
                   const std::vector<uint8_t>& dist, unsigned precodeSymbols = 16) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Bits(final, 1);
  w.Bits(2, 2);
  w.Bits(litlen.size() - 257, 5);
  w.Bits(dist.size() - 1, 5);
  w.Bits(19 - 4, 4);
  for (uint8_t symbol : kOrder) w.Bits(symbol < precodeSymbols ? 4 : 0, 3);
  for (uint8_t length : litlen) w.Code(length, 4);
  for (uint8_t length : dist) w.Code(length, 4);
}

// Literal/length code lengths: `coded` symbols of the given lengths, the rest unused.
std::vector<uint8_t> Lengths(size_t count, std::initializer_list<std::pair<unsigned, uint8_t>> coded) {
  std::vector<uint8_t> lengths(count, 0);
  for (const auto& [symbol, length] : coded) lengths[symbol] = length;
  return lengths;
}

struct EdgeCase {
  const char* what;
  bool zlibAccepts;
  std::function<void(Deflate64Writer&)> write;
};

TEST(InflateDecoder, RefusesAndAcceptsWhatZlibDoes) {
  const EdgeCase cases[] = {
      {"length symbol 285 is a match of 258 bytes without extra bits", true,
       [](Deflate64Writer& w) {
         w.FixedBlock(true);
         w.Symbol('q');
         w.Symbol(285);
         w.Code(0, 5);  // distance 1
         w.Symbol('r');
         w.EndOfBlock();
       }},
      {"a match from 32768 bytes back", true,
       [](Deflate64Writer& w) {
         w.StoredBlock(std::vector<uint8_t>(32768, 'z'), false);
         w.FixedBlock(true);
         w.Match(200, 32768);
         w.EndOfBlock();
       }},
      {"a match from before the start", false,
       [](Deflate64Writer& w) {
         w.StoredBlock(std::vector<uint8_t>(1000, 'z'), false);
         w.FixedBlock(true);
         w.Match(3, 1001);
         w.EndOfBlock();
       }},
      {"distance symbol 30", false,
       [](Deflate64Writer& w) {
         w.StoredBlock(std::vector<uint8_t>(40000, 'z'), false);
         w.FixedBlock(true);
         w.Symbol(257);
         w.Code(30, 5);
         w.Bits(0, 14);
         w.EndOfBlock();
       }},
      {"287 literal/length codes", false,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(287, {{'a', 1}, {256, 1}}), Lengths(1, {{0, 1}}));
         w.Code(0, 1);
         w.Code(1, 1);
       }},
      {"31 distance codes", false,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(257, {{'a', 1}, {256, 1}}), Lengths(31, {{0, 1}}));
         w.Code(0, 1);
         w.Code(1, 1);
       }},
      {"a complete dynamic code with a single one-bit distance code", true,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), Lengths(1, {{0, 1}}));
         w.Code(0, 2);  // a
         w.Code(1, 2);  // b
         w.Code(3, 2);  // a match of 3
         w.Code(0, 1);  // from 1 back
         w.Code(2, 2);  // end of block
       }},
      {"no distance code at all", true,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(257, {{'a', 1}, {256, 1}}), Lengths(1, {}));
         w.Code(0, 1);
         w.Code(0, 1);
         w.Code(1, 1);
       }},
      {"an incomplete literal/length code", false,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(257, {{'a', 2}, {'b', 2}, {256, 2}}), Lengths(1, {{0, 1}}));
         w.Code(0, 2);
         w.Code(2, 2);
       }},
      {"an incomplete distance code of two bits", false,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), Lengths(1, {{0, 2}}));
         w.Code(0, 2);
         w.Code(2, 2);
       }},
      {"an incomplete code length code", false,
       [](Deflate64Writer& w) {
         DynamicHeader(w, true, Lengths(257, {{'a', 1}, {256, 1}}), Lengths(1, {{0, 1}}), 15);
         w.Code(0, 1);
         w.Code(1, 1);
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Deflate64Writer w;
    c.write(w);
    w.Bits(0, 16);  // padding after the stream, which no decoder may need
    const std::optional<std::vector<uint8_t>> zlib = ZlibInflate(w.data);
    ASSERT_EQ(zlib.has_value(), c.zlibAccepts) << "the case is not what zlib says";
    const DecodeResult r = Decode(kDeflated, w.data, {zlib ? zlib->size() : 0, 0});
    EXPECT_EQ(r.failed, !c.zlibAccepts) << r.error;
    if (zlib) {
      EXPECT_TRUE(r.output == *zlib) << "decoded " << r.output.size() << " of " << zlib->size() << " bytes";
    }
  }
}

// Matches are copied in whole words, overlapping their own output where the
// distance is shorter than a word or than the match: every short distance
// with lengths around the word sizes, each after a different pattern, and
// matches that cross the pieces the decoder hands over.
TEST(InflateDecoder, CopiesMatchesOfEveryShortDistance) {
  Deflate64Writer w;
  w.FixedBlock(true);
  uint8_t next = 1;
  for (uint32_t distance = 1; distance <= 40; ++distance) {
    for (uint32_t length : {3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 100u, 257u}) {
      for (uint32_t i = 0; i < distance; ++i) w.Literal(next += 37);
      w.Match(length, distance);
    }
  }
  // Long runs of short distances until the output passes several pieces.
  while (w.expected.size() < 1'200'000) {
    w.Literal(next += 37);
    w.Literal(next += 37);
    w.Literal(next += 37);
    w.Match(257, 3);
    w.Match(257, 1 + next % 7);
  }
  w.EndOfBlock();
  const DecodeResult r = Decode(kDeflated, w.data, {w.expected.size(), 0});
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.output == w.expected);
}

// Deflate64 keeps reading an incomplete code, as 7-Zip does; only deflated
// entries are held to zlib's rules.
TEST(InflateDecoder, Deflate64StillTakesIncompleteCodes) {
  Deflate64Writer w;
  DynamicHeader(w, true, Lengths(257, {{'a', 2}, {'b', 2}, {256, 2}}), Lengths(1, {{0, 1}}));
  w.Code(0, 2);
  w.Code(1, 2);
  w.Code(2, 2);
  const std::vector<uint8_t> expected = {'a', 'b'};
  const DecodeResult r = Decode(kDeflate64, w.data, {expected.size(), 0});
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.output == expected);
}

}  // namespace
}  // namespace codecs_test
