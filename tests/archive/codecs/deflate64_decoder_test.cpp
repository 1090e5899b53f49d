// The Deflate64 decoder against data written by hand for what 7-Zip never
// writes, and against bad streams. The samples of 7-Zip and damaged versions
// of them are decoded by decoder_samples_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "codec_samples.h"
#include "deflate64_stream_writer.h"

namespace codecs_test {
namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void Literals(Deflate64Writer& w, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) w.Literal(b);
}

// Decodes with default-initialised entry parameters and no piece settings of its own.
DecodeResult DecodeDeflate64(const std::vector<uint8_t>& data) { return Decode(kDeflate64, data, {}); }

// Deflate64 has no check of its own (the entry's CRC-32 is checked outside
// the decoder), so random data may decode to something; it must not crash
// or hang.
TEST(Deflate64Decoder, GarbageDoesNoHarm) {
  // An empty prefix makes each version pure random bytes, from 1 to 70000 of them. The result is
  // ignored, so only a crash or a hang fails this test.
  for (const Damaged& garbage : GarbageVersions({}, 11)) {
    SCOPED_TRACE(garbage.what);
    DecodeDeflate64(garbage.data);
  }
}

struct WrittenCase {
  const char* what;
  std::function<void(Deflate64Writer&)> write;
};

// Streams that decode to what the writer kept.
TEST(Deflate64Decoder, DecodesHandWrittenStreams) {
  // 70,000 bytes give more history than a 64 KiB distance reaches back, so the farthest matches
  // find real data.
  const std::vector<uint8_t> random = RandomBytes(70'000, 1);
  const WrittenCase cases[] = {
      {"the longest match from the farthest distance, and code 285 for short lengths",
       [&](Deflate64Writer& w) {
         w.FixedBlock(true);
         Literals(w, random);
         w.Match(65538, 65536);
         w.Match(3, 1, true);
         w.Match(258, 32769);   // distance code 30, no extra value
         w.Match(1000, 49152);  // code 30, the largest extra value
         w.Match(40000, 49153); // code 31
         w.Match(65535, 65535);
         w.EndOfBlock();
       }},
      {"long matches with every kind of overlap",
       [&](Deflate64Writer& w) {
         w.FixedBlock(false);
         Literals(w, std::vector<uint8_t>(random.begin(), random.begin() + 40));
         // Every distance is at most 40, the number of literals written first, so each one is
         // valid. Each is far below the match length, so the copy reads bytes it has just written.
         for (uint32_t distance : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 40u}) {
           w.Match(65538, distance);
           w.Match(259, distance, true);
           w.Literal(static_cast<uint8_t>(distance));
         }
         w.EndOfBlock();
         w.FixedBlock(true);
         // A match in a new block reaches back across the block boundary, so the window must carry
         // over between blocks.
         w.Match(12345, 65536);
         w.EndOfBlock();
       }},
      {"stored blocks between coded ones",
       [&](Deflate64Writer& w) {
         // 65535 is the largest length a stored block's 16-bit field holds, and the empty stored
         // block checks a length of zero.
         w.StoredBlock(std::vector<uint8_t>(random.begin(), random.begin() + 65535), false);
         w.StoredBlock({}, false);
         w.FixedBlock(false);
         // The match copies bytes that came from the stored block before it.
         w.Match(65538, 65535);
         w.Literal('x');
         w.EndOfBlock();
         w.StoredBlock({'e', 'n', 'd'}, false);
         w.FixedBlock(false);
         w.EndOfBlock();
         w.StoredBlock({}, true);
       }},
      {"an empty final block", [&](Deflate64Writer& w) {
         w.FixedBlock(true);
         w.EndOfBlock();
       }},
      {"bytes after the final block are not read as data",
       [&](Deflate64Writer& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.Match(100, 1);
         w.EndOfBlock();
         w.AlignToByte();
         // If the decoder read these ones as another header, it would see a final block of type 3,
         // which RejectsBadStreams shows fails.
         w.Bits(0xffffffff, 32);
       }},
  };
  // Each case fills a fresh writer, which keeps both the stream (data) and what it must decode to
  // (expected).
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Deflate64Writer w;
    c.write(w);
    const DecodeResult r = DecodeDeflate64(w.data);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(r.output == w.expected) << "decoded " << r.output.size() << " of " << w.expected.size() << " bytes";
  }
}

TEST(Deflate64Decoder, RejectsBadStreams) {
  const WrittenCase cases[] = {
      {"a distance before the start of the data",
       [](Deflate64Writer& w) {
         w.FixedBlock(true);
         for (int i = 0; i < 10; ++i) w.Literal('a');
         // Ten bytes are written, so distance 11 reaches one byte before the start.
         w.Match(3, 11);
         w.EndOfBlock();
       }},
      {"a distance before the start of a longer stream",
       [](Deflate64Writer& w) {
         w.StoredBlock(std::vector<uint8_t>(40000, 'q'), false);
         w.FixedBlock(true);
         // Distance 40001 is one byte more than the 40,000 stored bytes.
         w.Match(3, 40001);
         w.EndOfBlock();
       }},
      {"literal/length symbol 286",
       [](Deflate64Writer& w) {
         w.FixedBlock(true);
         // Symbols 286 and 287 exist in the fixed code but must never appear in the data.
         w.Symbol(286);
       }},
      {"literal/length symbol 287",
       [](Deflate64Writer& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.Symbol(287);
       }},
      {"block type 3", [](Deflate64Writer& w) { w.Bits(7, 3); }},
      {"stored block whose length check does not match",
       [](Deflate64Writer& w) {
         // Value 1 in three bits, low bit first, sets the final bit and block type 0 (stored).
         w.Bits(1, 3);
         w.AlignToByte();
         w.Bits(5, 16);
         // LEN and NLEN must be ones' complements of each other, and 5 and 5 are not.
         w.Bits(5, 16);
         w.Bits(0, 40);
       }},
      {"stored block cut short",
       [](Deflate64Writer& w) {
         w.Bits(1, 3);
         w.AlignToByte();
         w.Bits(500, 16);
         w.Bits(~500u & 0xffff, 16);
         // LEN is 500 with a correct NLEN, but only four bytes follow.
         w.Bits(0, 32);
       }},
      {"no final block",
       [](Deflate64Writer& w) {
         // The only block is not final, so the decoder runs out of data looking for the next block
         // header.
         w.FixedBlock(false);
         w.Literal('a');
         w.EndOfBlock();
       }},
      {"code length code lengths all zero",
       [](Deflate64Writer& w) {
         w.Bits(1, 1);
         w.Bits(2, 2);
         // A final block of type 2 with HLIT, HDIST and HCLEN all zero. That leaves four 3-bit
         // code length code lengths, all zero, so no code can be built.
         w.Bits(0, 5 + 5 + 4 + 4 * 3);
         w.Bits(0, 32);
       }},
      {"code length code over-subscribed",
       [](Deflate64Writer& w) {
         w.Bits(1, 1);
         w.Bits(2, 2);
         w.Bits(0, 5 + 5 + 4);
         // A prefix code holds at most two codes of length 1.
         for (int i = 0; i < 4; ++i) w.Bits(1, 3);  // four codes of length 1
         w.Bits(0, 32);
       }},
      {"empty data", [](Deflate64Writer&) {}},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Deflate64Writer w;
    c.write(w);
    // Only failure is checked here; the error text is not.
    EXPECT_TRUE(DecodeDeflate64(w.data).failed);
  }
}

}  // namespace
}  // namespace codecs_test
