// Fuzz target: the DER reading of the vendor's signature of an update
// archive, the one piece of the signature check that sees the update host's
// bytes before any arithmetic.
//
// Input: the bytes of update.zip.sig. The reading is strict, so every
// signature it accepts has exactly one encoding: writing the numbers back
// must give the input again. The first 64 bytes, read as r and s, must
// also survive writing and reading back whenever both lie in 1..n-1.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "signature/der.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "der_signature: %s\n", what);
  std::abort();
}

constexpr std::array<uint8_t, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

bool InRange(const uint8_t* scalar) {
  const bool zero = std::all_of(scalar, scalar + 32, [](uint8_t b) { return b == 0; });
  return !zero && std::lexicographical_compare(scalar, scalar + 32, kOrder.begin(), kOrder.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto parsed = signature::ParseDerSignature(data, size)) {
    if (!InRange(parsed->data()) || !InRange(parsed->data() + 32)) Broken("a number outside 1..n-1 accepted");
    const std::string again = signature::EncodeDerSignature(*parsed);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
      Broken("an accepted encoding that is not the one DER encoding");
    }
  }
  if (size >= 64) {
    signature::RawSignature raw{};
    std::memcpy(raw.data(), data, raw.size());
    const std::string der = signature::EncodeDerSignature(raw);
    const auto back = signature::ParseDerSignature(reinterpret_cast<const uint8_t*>(der.data()), der.size());
    const bool valid = InRange(raw.data()) && InRange(raw.data() + 32);
    if (back.has_value() != valid) Broken("a written signature read back wrongly");
    if (back && *back != raw) Broken("a written signature came back changed");
  }
  return 0;
}
