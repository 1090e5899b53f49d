// Our inflater beside libdeflate and zlib, decoder only: every deflated entry
// of the given archives is read into memory once, then each decoder decodes
// all of them, round after round, the decoders taking turns in a rotating
// order so that a change in the machine's load falls on all of them alike.
// The best round of each counts, in processor time (the machine is shared).
// Every decoder's output is checked against the entry's size and CRC-32 once,
// before the timed rounds.
//
//   inflate_bench [--rounds N] archive.zip...
//
// Prints one line per decoder: MiB/s of output, processor and wall seconds of
// its best round, and its speed as a ratio of ours.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/central_directory.h"
#include "archive/codecs/crc32.h"
#include "archive/codecs/decoder.h"
#include "archive/codecs/decoder_memory.h"
#include "inflate_contenders.h"
#include "memory_source.h"

namespace {

std::vector<Stream> DeflatedStreams(const char* path, std::vector<std::vector<uint8_t>>& keep) {
  std::ifstream f(path, std::ios::binary);
  keep.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t>& zip = keep.back();
  const String name = Utf8ToString(path);
  const std::unique_ptr<archive::ArchiveFile> file =
      archive::ArchiveFile::Open(name, archive::ArchiveSharing::kReadOnly);
  const std::optional<uint64_t> size = file->Size();
  if (!size) throw std::runtime_error("cannot read the archive's size");
  std::vector<Stream> streams;
  const archive::EndRecord end = archive::FindEndRecord(*file, *size, name);
  for (const archive::ZipEntry& e : archive::ReadCentralDirectory(*file, end, name).entries) {
    if (e.method != 8 || e.dataOffset == 0) continue;
    streams.push_back(Stream{zip.data() + e.dataOffset, static_cast<size_t>(e.compressedSize),
                             static_cast<size_t>(e.uncompressedSize), e.crc32});
  }
  return streams;
}

// Ours hands its output over in pieces from its own buffer, where the
// updater writes them to the file; the checking run keeps them, the timed
// runs only count them (the others leave theirs where they decoded it).
class CollectingSink final : public codecs::ByteSink {
 public:
  explicit CollectingSink(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Write(const uint8_t* data, size_t size) override {
    if (size > capacity_ - written) throw std::runtime_error("more output than the entry's size");
    if (out_) std::memcpy(out_ + written, data, size);
    written += size;
  }
  size_t written = 0;

 private:
  uint8_t* out_;
  size_t capacity_;
};

// As the updater unpacks an archive: one decoder memory for all entries.
size_t DecodeOurs(const Stream& s, uint8_t* out) {
  static const std::unique_ptr<codecs::Decoder> decoder = codecs::MakeDecoder(8);
  static codecs::DecoderMemoryPool memory;
  MemorySource source(s.data, s.size);
  CollectingSink sink(out, s.uncompressedSize);
  decoder->Decode(source, sink, codecs::EntryParameters{s.uncompressedSize, 0, &memory});
  return sink.written;
}

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    rounds = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: inflate_bench [--rounds N] archive.zip...\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> archives;
  std::vector<Stream> streams;
  for (int a = first; a < argc; ++a) {
    std::vector<Stream> more = DeflatedStreams(argv[a], archives);
    streams.insert(streams.end(), more.begin(), more.end());
  }
  size_t total = 0, packed = 0, largest = 0;
  for (const Stream& s : streams) {
    total += s.uncompressedSize;
    packed += s.size;
    largest = std::max(largest, s.uncompressedSize);
  }
  std::vector<Contender> contenders{{"ours", DecodeOurs}};
  for (Contender& c : ReferenceContenders()) contenders.push_back(std::move(c));

  // One checked run of each: a decoder that gets a stream wrong is no contender.
  std::vector<uint8_t> out(largest + 64);
  for (const Contender& c : contenders) {
    for (const Stream& s : streams) {
      const size_t n = c.decode(s, out.data());
      if (n != s.uncompressedSize || codecs::Crc32(0, out.data(), n) != s.crc32) {
        std::fprintf(stderr, "%s decodes a stream wrongly\n", c.name);
        return 1;
      }
    }
  }

  std::vector<double> bestCpu(contenders.size(), 1e30), bestWall(contenders.size(), 1e30);
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(r)) % contenders.size();
      const double cpuStart = ProcessSeconds();
      const auto wallStart = std::chrono::steady_clock::now();
      for (const Stream& s : streams) contenders[i].decode(s, i == 0 ? nullptr : out.data());
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
      bestCpu[i] = std::min(bestCpu[i], ProcessSeconds() - cpuStart);
      bestWall[i] = std::min(bestWall[i], wall);
    }
  }
  const double mib = static_cast<double>(total) / (1 << 20);
  std::printf("%zu deflated streams, %.1f MiB -> %.1f MiB, best of %d alternating rounds\n", streams.size(),
              static_cast<double>(packed) / (1 << 20), mib, rounds);
  std::printf("%-12s %10s %9s %9s %10s\n", "decoder", "MiB/s", "cpu s", "wall s", "ours/it");
  for (size_t i = 0; i < contenders.size(); ++i)
    std::printf("%-12s %10.1f %9.3f %9.3f %10.2f\n", contenders[i].name, mib / bestCpu[i], bestCpu[i], bestWall[i],
                bestCpu[i] / bestCpu[0]);
  return 0;
}
