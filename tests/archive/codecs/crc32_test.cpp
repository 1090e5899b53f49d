// Our CRC-32 against zlib's: every short length, every start in a word, long
// pieces, and a CRC carried on from piece to piece.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "archive/codecs/crc32.h"

namespace {

// A fixed seed makes the bytes, and any failure, repeat from run to run.
std::vector<uint8_t> RandomBytes(size_t size) {
  std::mt19937 rng(3);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// zlib's crc32_z is the reference, and its unsigned long result is narrowed to 32 bits.
uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

TEST(Crc32, EqualsZlibsForEveryLengthAndStart) {
  const std::vector<uint8_t> bytes = RandomBytes(1 << 20);
  for (size_t size = 0; size <= 600; ++size) {
    // Starts 0, 5, 10 and 15 leave remainders 0, 1, 2 and 3 modulo 4, so every alignment within a
    // word is checked at every length up to 600.
    for (size_t start = 0; start < 16; start += 5) {
      for (uint32_t crc : {0u, 0xffffffffu, 0x2144df1cu}) {
        ASSERT_EQ(codecs::Crc32(crc, bytes.data() + start, size), ZlibCrc(crc, bytes.data() + start, size))
            << "size " << size << " start " << start << " crc " << crc;
      }
    }
  }
  // The long lengths start at offset 1, off word alignment, and end just before or past round
  // sizes.
  for (size_t size : {size_t{4095}, size_t{65536}, size_t{65536 + 63}, bytes.size() - 1}) {
    EXPECT_EQ(codecs::Crc32(0, bytes.data() + 1, size), ZlibCrc(0, bytes.data() + 1, size)) << "size " << size;
  }
}

TEST(Crc32, CarriesOnFromPieceToPiece) {
  const std::vector<uint8_t> bytes = RandomBytes(300'000);
  std::mt19937 rng(4);
  uint32_t crc = 0;
  for (size_t at = 0; at < bytes.size();) {
    // Pieces of 0 to 4999 bytes, zero-sized ones included, and the last piece is cut to what is
    // left. The chained CRC must equal the CRC of the whole data in one call.
    const size_t size = std::min<size_t>(bytes.size() - at, rng() % 5000);
    crc = codecs::Crc32(crc, bytes.data() + at, size);
    at += size;
  }
  EXPECT_EQ(crc, ZlibCrc(0, bytes.data(), bytes.size()));
  // The check value of the CRC-32 of ZIP.
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(codecs::Crc32(0, digits, sizeof digits), 0xcbf43926u);
  // A length of zero must return the incoming CRC unchanged.
  EXPECT_EQ(codecs::Crc32(0x1234, digits, 0), 0x1234u);
}

TEST(Crc32, ZerosAndOnes) {
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xff}}) {
    const std::vector<uint8_t> bytes(70'000, fill);
    EXPECT_EQ(codecs::Crc32(0, bytes.data(), bytes.size()), ZlibCrc(0, bytes.data(), bytes.size()));
  }
}

}  // namespace
