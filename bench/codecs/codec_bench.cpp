// Decoding speed of our decoders on the entries of ZIP archives: each entry
// of a method we decode (deflate, Deflate64, bzip2, LZMA, PPMd) is decoded
// from memory several times; the best processor time counts (the machine is
// shared, so wall time is noisy), the heap the decoder used at most is
// measured, and the CRC-32 of the output is checked against the central
// directory. With --out the first entry's decoded data is written to a file,
// for comparison with a reference tool.
//
//   codec_bench [--repeat N] [--out FILE] archive.zip...
//
// Prints one line per entry, tab-separated: archive, entry name, method,
// sizes, best processor and wall seconds, MB/s of output, heap peak, writes,
// and "ok" or "FAILED" with the reason.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/central_directory.h"
#include "archive/codecs/crc32.h"
#include "archive/codecs/decoder.h"
#include "memory_source.h"

namespace {

// Heap use, to show that memory does not grow with the entry's size.
size_t g_heapNow = 0;
size_t g_heapPeak = 0;

// The archive's entries, read by the updater's own ZIP reader.
std::vector<archive::ZipEntry> ReadEntries(const char* path) {
  const String name = Utf8ToString(path);
  const std::unique_ptr<archive::ArchiveFile> file =
      archive::ArchiveFile::Open(name, archive::ArchiveSharing::kReadOnly);
  const std::optional<uint64_t> size = file->Size();
  if (!size) throw std::runtime_error("cannot open the archive");
  return archive::ReadCentralDirectory(*file, archive::FindEndRecord(*file, *size, name), name).entries;
}

// Checks the output as the updater does (CRC-32), counts the writes and
// optionally keeps the output in a file.
class CheckingSink final : public codecs::ByteSink {
 public:
  explicit CheckingSink(std::FILE* file) : file_(file) {}
  void Write(const uint8_t* data, size_t size) override {
    crc = codecs::Crc32(crc, data, size);
    total += size;
    ++writes;
    smallest = std::min(smallest, size);
    if (file_ && std::fwrite(data, 1, size, file_) != size) throw std::runtime_error("write failed");
  }
  uint32_t crc = 0;
  uint64_t total = 0;
  uint64_t writes = 0;
  size_t smallest = SIZE_MAX;

 private:
  std::FILE* file_;
};

struct Measured {
  bool ok = true;
  std::string error;
  double cpuSeconds = 1e30;
  double wallSeconds = 1e30;
  size_t heapPeak = 0;
  uint64_t writes = 0;
  size_t smallest = 0;
};

Measured Measure(const std::vector<uint8_t>& zip, const archive::ZipEntry& e, int repeat, const char* outPath) {
  Measured m;
  for (int r = 0; r < repeat; r++) {
    std::FILE* out = (outPath && r == 0) ? std::fopen(outPath, "wb") : nullptr;
    MemorySource source(zip.data() + e.dataOffset, e.compressedSize);
    CheckingSink sink(out);
    std::unique_ptr<codecs::Decoder> decoder = codecs::MakeDecoder(e.method);
    const size_t heapBefore = g_heapNow;
    g_heapPeak = g_heapNow;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    try {
      decoder->Decode(source, sink, codecs::EntryParameters{e.uncompressedSize, e.flags});
    } catch (const std::exception& ex) {
      m.ok = false;
      m.error = std::string(ex.what()) + " after " + std::to_string(sink.total) + " bytes";
    }
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out) std::fclose(out);
    if (!m.ok) break;
    if (sink.crc != e.crc32 || sink.total != e.uncompressedSize) {
      m.ok = false;
      m.error = "decoded " + std::to_string(sink.total) + " bytes that do not match the entry";
      break;
    }
    m.cpuSeconds = std::min(m.cpuSeconds, cpu);
    m.wallSeconds = std::min(m.wallSeconds, wall);
    m.heapPeak = g_heapPeak - heapBefore;
    m.writes = sink.writes;
    m.smallest = sink.smallest;
  }
  return m;
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  g_heapNow += size;
  if (g_heapNow > g_heapPeak) g_heapPeak = g_heapNow;
  return static_cast<char*>(p) + 16;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  g_heapNow -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  int repeat = 3;
  const char* outPath = nullptr;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    if (std::strcmp(argv[first], "--repeat") == 0) {
      repeat = std::max(1, std::atoi(argv[first + 1]));
    } else if (std::strcmp(argv[first], "--out") == 0) {
      outPath = argv[first + 1];
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: codec_bench [--repeat N] [--out FILE] archive.zip...\n");
    return 2;
  }
  int failures = 0;
  for (int a = first; a < argc; a++) {
    std::ifstream f(argv[a], std::ios::binary);
    const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<archive::ZipEntry> entries;
    try {
      entries = ReadEntries(argv[a]);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "%s: %s\n", argv[a], ex.what());
      failures++;
      continue;
    }
    for (const archive::ZipEntry& e : entries) {
      if (e.method == 0 || !codecs::MakeDecoder(e.method)) continue;
      const Measured m = Measure(zip, e, repeat, outPath);
      outPath = nullptr;
      if (!m.ok) failures++;
      const double mbPerSecond = m.ok ? static_cast<double>(e.uncompressedSize) / m.cpuSeconds / 1e6 : 0.0;
      std::printf("%s\t%s\tmethod %u\t%llu -> %llu\tcpu %.4f s\twall %.4f s\t%.1f MB/s\theap peak %zu KiB\t"
                  "%llu writes (smallest %zu)\t%s %s\n",
                  argv[a], e.rawName.c_str(), e.method, static_cast<unsigned long long>(e.compressedSize),
                  static_cast<unsigned long long>(e.uncompressedSize), m.ok ? m.cpuSeconds : 0.0,
                  m.ok ? m.wallSeconds : 0.0, mbPerSecond, m.heapPeak / 1024,
                  static_cast<unsigned long long>(m.writes), m.smallest, m.ok ? "ok" : "FAILED", m.error.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
