/*
 * Loads the test samples listed in the manifest, runs a decoder over compressed data, and builds
 * damaged copies of that data. The manifest is read again on each ListSamples and LoadSample call,
 * and LoadSample then reads the sample's .data and .out files. Decode places a fresh decoder from
 * MakeDecoder between a PieceSource, which hands the data out in pieces of random size, and a
 * KeepingSink, which keeps the output. It catches only DecodeError and reports the output, the
 * smallest write but the last, and whether the source was read after it gave 0. One generator,
 * NextRandom, drives the piece sizes and every random damage, so a given seed gives the same data
 * on every run.
 */
#include "codec_samples.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace codecs_test {
namespace {

// Opening at the end makes tellg the file's size, so the buffer is sized once before seeking back
// to read the whole file in one call.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A line that does not parse as a name, a method and flags is skipped. If the manifest cannot be
// opened, the list is empty, which is how ListSamples reports samples that were never made.
std::vector<Sample> Manifest() {
  std::vector<Sample> samples;
  std::ifstream manifest(SamplesDir() + "/manifest.txt");
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    Sample s;
    unsigned method = 0, flags = 0;
    if (fields >> s.name >> method >> flags) {
      s.method = static_cast<uint16_t>(method);
      s.flags = static_cast<uint16_t>(flags);
      samples.push_back(s);
    }
  }
  return samples;
}

// A linear congruential step modulo 2^32 that drops the 8 weakest low bits and leaves a 24-bit
// value. Callers keep their own state, so each seed gives a sequence that repeats from run to run.
uint32_t NextRandom(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// Holds a reference to data, which must outlive it, and its own copy of pieces, so drawing piece
// sizes never moves the caller's seed.
class PieceSource final : public codecs::ByteSource {
 public:
  PieceSource(const std::vector<uint8_t>& data, const Pieces& pieces) : data_(data), pieces_(pieces) {}
  size_t Read(uint8_t* buffer, size_t capacity) override {
    // The first read at the end returns 0. Any later read also returns 0 and sets readAfterEnd.
    if (at_ == data_.size()) {
      if (gaveEnd_) readAfterEnd = true;
      gaveEnd_ = true;
      return 0;
    }
    // With largestPiece 16, r % 16 runs from 0 to 15, so pieces are 1 to 16 bytes. With
    // largestPiece 1, every piece is a single byte. Each piece is then cut to the caller's
    // capacity and to what is left.
    const size_t piece = 1 + NextRandom(pieces_.seed) % pieces_.largestPiece;
    const size_t n = std::min({capacity, piece, data_.size() - at_});
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool readAfterEnd = false;

 private:
  const std::vector<uint8_t>& data_;
  Pieces pieces_;
  size_t at_ = 0;
  bool gaveEnd_ = false;
};

// Each write counts the size of the write before it, so the last write's size is never counted.
// Writes of 65536, 65536 and 100 give 65536; a single write leaves SIZE_MAX.
class KeepingSink final : public codecs::ByteSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    if (writes_++ > 0) smallestBeforeLast = std::min(smallestBeforeLast, lastSize_);
    lastSize_ = size;
  }
  std::vector<uint8_t> bytes;
  size_t smallestBeforeLast = SIZE_MAX;

 private:
  size_t writes_ = 0;
  size_t lastSize_ = 0;
};

}  // namespace

std::string SamplesDir() { return CODEC_SAMPLES_DIR; }

std::vector<Sample> ListSamples(uint16_t method) {
  std::vector<Sample> samples = Manifest();
  samples.erase(std::remove_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.method != method; }),
                samples.end());
  return samples;
}

// Takes the first manifest entry of that name. It throws runtime_error when there is none, or
// through ReadFile when either file cannot be opened.
Sample LoadSample(const std::string& name) {
  for (Sample s : Manifest()) {
    if (s.name != name) continue;
    s.data = ReadFile(SamplesDir() + "/" + name + ".data");
    s.expected = ReadFile(SamplesDir() + "/" + name + ".out");
    return s;
  }
  throw std::runtime_error("no sample " + name);
}

DecodeResult Decode(uint16_t method, const std::vector<uint8_t>& data, const codecs::EntryParameters& entry,
                    const Pieces& pieces) {
  std::unique_ptr<codecs::Decoder> decoder = codecs::MakeDecoder(method);
  // An unknown method is an error in the test's setup, so it throws rather than counting as a
  // failed decode.
  if (!decoder) throw std::runtime_error("no decoder for method " + std::to_string(method));
  PieceSource source(data, pieces);
  KeepingSink sink;
  DecodeResult result;
  try {
    decoder->Decode(source, sink, entry);
  } catch (const codecs::DecodeError& e) {
    result.failed = true;
    result.error = e.what();
  }
  // Output written before a DecodeError is kept, so tests can bound what a failing decoder wrote.
  result.output = std::move(sink.bytes);
  result.smallestWrite = sink.smallestBeforeLast;
  result.readAfterEnd = source.readAfterEnd;
  return result;
}

DecodeResult Decode(const Sample& sample, const Pieces& pieces) {
  // The declared size is the length of the expected output.
  return Decode(sample.method, sample.data, {sample.expected.size(), sample.flags}, pieces);
}

std::vector<Damaged> DamagedVersions(const std::vector<uint8_t>& data, size_t headerSize, uint32_t seed) {
  std::vector<Damaged> out;
  const size_t n = data.size();
  // Positions past the end are skipped, and for data shorter than 2 bytes n - 2 and n - 1 wrap to
  // huge values and are skipped too. With n = 5 and headerSize 9, only positions 0, 2, 1, 2, 3 and
  // 4 remain, giving 18 flips; the repeated position is kept.
  for (size_t at : {size_t{0}, size_t{2}, headerSize, headerSize + 1, headerSize + 7, n / 3, n / 2, n - 2, n - 1}) {
    if (at >= n) continue;
    for (unsigned bit : {0u, 5u, 7u}) {
      Damaged d{"bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", data};
      d.data[at] = static_cast<uint8_t>(d.data[at] ^ (1u << bit));
      out.push_back(std::move(d));
    }
  }
  for (size_t keep : {size_t{0}, size_t{1}, headerSize, headerSize + 3, n / 4, n / 2, n - 5, n - 1}) {
    if (keep >= n) continue;
    out.push_back({"cut to " + std::to_string(keep) + " bytes",
                   std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep))});
  }
  for (int round = 0; round < 4; round++) {
    Damaged d{"garbage after the header, round " + std::to_string(round), data};
    // The seed carries across rounds, so each round gets different bytes. If headerSize is at or
    // past the end, nothing is replaced.
    for (size_t i = std::min(headerSize, n); i < n; i++) d.data[i] = static_cast<uint8_t>(NextRandom(seed));
    out.push_back(std::move(d));
  }
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    Damaged d{"burst of " + std::to_string(fill) + " in the middle", data};
    // Overwrites up to 16 bytes from the middle. The description shows the fill as the number 0 or
    // 255.
    for (size_t i = n / 2; i < std::min(n, n / 2 + 16); i++) d.data[i] = fill;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Damaged> CutVersions(const std::vector<uint8_t>& data) {
  std::vector<Damaged> versions;
  for (size_t eighth = 0; eighth < 8; ++eighth) {
    // Rounded down: for 100 bytes, the cuts are 0, 12, 25, 37, 50, 62, 75 and 87 bytes, then 99
    // from the last-byte cut. Empty data gives eight empty versions.
    const size_t size = data.size() * eighth / 8;
    versions.push_back({"cut to " + std::to_string(size) + " bytes",
                        std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size))});
  }
  if (!data.empty()) versions.push_back({"last byte cut", std::vector<uint8_t>(data.begin(), data.end() - 1)});
  return versions;
}

std::vector<Damaged> FlippedVersions(const std::vector<uint8_t>& data, size_t count, uint32_t seed) {
  std::vector<Damaged> versions;
  for (size_t i = 0; i < count && !data.empty(); ++i) {
    // The first flips fall in the headers, the others anywhere.
    const size_t span = i < count / 4 ? std::min<size_t>(data.size(), 64) : data.size();
    const size_t at = NextRandom(seed) % span;
    const unsigned bit = NextRandom(seed) % 8;
    Damaged d{"bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", data};
    d.data[at] = static_cast<uint8_t>(d.data[at] ^ (1u << bit));
    versions.push_back(std::move(d));
  }
  return versions;
}

std::vector<Damaged> GarbageVersions(const std::vector<uint8_t>& prefix, uint32_t seed) {
  std::vector<Damaged> versions;
  // Each size adds one version: the prefix followed by that many random bytes. The seed runs on
  // from one version to the next.
  for (size_t size : {1u, 3u, 17u, 200u, 5000u, 70000u}) {
    Damaged d{"garbage of " + std::to_string(size) + " bytes after a valid start", prefix};
    for (size_t i = 0; i < size; ++i) d.data.push_back(static_cast<uint8_t>(NextRandom(seed)));
    versions.push_back(std::move(d));
  }
  return versions;
}

}  // namespace codecs_test
