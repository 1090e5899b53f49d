#pragma once
// The samples that codec_samples.py makes with independent encoders
// (liblzma, bzip2 and zlib through Python, Debian's bzip2, 7-Zip), the
// source the decoder tests feed compressed data through, and damaged
// versions of that data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/codecs/decoder.h"

namespace codecs_test {

constexpr uint16_t kDeflated = 8;
constexpr uint16_t kDeflate64 = 9;
constexpr uint16_t kBzip2 = 12;
constexpr uint16_t kLzma = 14;
constexpr uint16_t kPpmd = 98;

struct Sample {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;             // the entry's general purpose flags
  std::vector<uint8_t> data;      // the entry's compressed data
  std::vector<uint8_t> expected;  // what it decodes to
};

// Every sample of a method (names, method and flags only; data and expected
// are empty). Empty when the samples have not been made.
std::vector<Sample> ListSamples(uint16_t method);
// One sample with its files loaded.
Sample LoadSample(const std::string& name);
std::string SamplesDir();

// How the compressed data is handed out: in pieces of 1 to `largestPiece`
// bytes, sizes drawn from `seed`, as a file read would at buffer edges.
struct Pieces {
  uint32_t seed = 1;
  size_t largestPiece = 5000;
};

struct DecodeResult {
  bool failed = false;  // DecodeError
  std::string error;
  std::vector<uint8_t> output;
  size_t smallestWrite = SIZE_MAX;  // of all writes but the last
  bool readAfterEnd = false;        // the source was read again after it gave 0
  bool Is(const std::vector<uint8_t>& expected) const { return !failed && output == expected; }
};

// Runs the method's decoder over data; only DecodeError is caught.
DecodeResult Decode(uint16_t method, const std::vector<uint8_t>& data, const codecs::EntryParameters& entry,
                    const Pieces& pieces = {});
// The sample's data, with its size and flags.
DecodeResult Decode(const Sample& sample, const Pieces& pieces = {});

// Damaged versions of an entry's data, each with a short description.
struct Damaged {
  std::string what;
  std::vector<uint8_t> data;
};
// Bits flipped in the header, early, in the middle and near the end; cut
// short at and after the header; random bytes after the header; a burst of
// zeros or ones in the middle.
std::vector<Damaged> DamagedVersions(const std::vector<uint8_t>& data, size_t headerSize, uint32_t seed);
// Cut at every eighth of its length and by its last byte.
std::vector<Damaged> CutVersions(const std::vector<uint8_t>& data);
// Single bits flipped, a quarter of them in the first 64 bytes.
std::vector<Damaged> FlippedVersions(const std::vector<uint8_t>& data, size_t count, uint32_t seed);
// Random bytes of several lengths after a given start.
std::vector<Damaged> GarbageVersions(const std::vector<uint8_t>& prefix, uint32_t seed);

}  // namespace codecs_test
