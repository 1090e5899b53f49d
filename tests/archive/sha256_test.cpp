// SHA-256 against the digests of FIPS 180-4's examples and of Python's
// hashlib, fed whole and in pieces that cross the 64-byte blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/sha256.h"

namespace {

std::string Hex(const archive::Sha256Digest& digest) {
  std::string hex;
  for (const uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

std::string DigestInPieces(const std::string& message, size_t piece) {
  archive::Sha256 hash;
  for (size_t at = 0; at < message.size(); at += piece) {
    hash.Update(reinterpret_cast<const uint8_t*>(message.data()) + at, std::min(piece, message.size() - at));
  }
  return Hex(hash.Finish());
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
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

}  // namespace
