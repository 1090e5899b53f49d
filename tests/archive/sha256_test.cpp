// SHA-256 against the digests of FIPS 180-4's examples and of Python's
// hashlib, and against the platform's own library over many lengths,
// alignments and splits into pieces; each through the SHA extensions (where
// this processor has them) and through the portable code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "sha256_reference.h"

namespace {

std::string Hex(const archive::Sha256Digest& digest) {
  std::string hex;
  for (const uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The parameter: whether the SHA extensions may be used.
class Sha256Test : public testing::TestWithParam<bool> {
 protected:
  archive::Sha256 NewHash() const { return archive::Sha256(GetParam()); }

  std::string DigestInPieces(const std::string& message, size_t piece) const {
    archive::Sha256 hash = NewHash();
    for (size_t at = 0; at < message.size(); at += piece) {
      hash.Update(Bytes(message) + at, std::min(piece, message.size() - at));
    }
    return Hex(hash.Finish());
  }
};

TEST_P(Sha256Test, KnownDigests) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}, c.message.size() + 1}) {
      EXPECT_EQ(DigestInPieces(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
    }
  }
}

// Every length around the block boundaries and the padding's 56 bytes, then
// longer ones, each starting at every offset within 16 bytes, and fed whole
// and in random pieces; the same object goes on after each Finish.
TEST_P(Sha256Test, AgreesWithThePlatformsLibrary) {
  std::mt19937 random(38);
  std::vector<uint8_t> data(300000 + 16);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (const size_t n : {511, 512, 513, 4095, 4096, 4097, 65535, 65536, 65537, 100003, 300000}) lengths.push_back(n);

  archive::Sha256 hash = NewHash();
  for (const size_t length : lengths) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const uint8_t* message = data.data() + offset;
      const archive::Sha256Digest expected = ReferenceSha256(message, length);
      hash.Update(message, length);
      ASSERT_EQ(Hex(hash.Finish()), Hex(expected)) << length << " bytes at offset " << offset << ", whole";
      size_t at = 0;
      while (at < length) {
        // Mostly short pieces, so that the kept bytes meet the boundaries in
        // every way; now and then a long one.
        const size_t piece = random() % 8 == 0 ? random() % 5000 : random() % 130;
        const size_t take = std::min(piece, length - at);
        hash.Update(message + at, take);
        at += take;
      }
      ASSERT_EQ(Hex(hash.Finish()), Hex(expected)) << length << " bytes at offset " << offset << ", in pieces";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256Test, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "BestOfProcessor" : "Portable");
                         });

TEST(Sha256, SaysWhichPathHashes) {
  EXPECT_FALSE(archive::Sha256(false).UsesExtensions());
  // Not an assertion: a processor without the extensions is a fine place to
  // run; the log says which path the cases above went through.
  std::printf("SHA extensions on this processor: %s\n", archive::Sha256().UsesExtensions() ? "used" : "absent");
}

}  // namespace
