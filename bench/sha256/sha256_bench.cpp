// Speed of our SHA-256, through the portable code and through the x86 SHA
// extensions (where the processor has them). The updater reads a file 64 KiB
// at a time and hashes each piece while it is in the cache; so does this:
// one message of MIB MiB, made of a 64 KiB buffer of random bytes fed over
// and over. Each path RUNS times, alternating; the least processor time
// counts (the machine is shared). run-bench sets it beside OpenSSL and
// sha256sum.
//
//   qx_sha256_bench [MIB] [RUNS]     default 256 MiB, 5 runs
//
// Prints one line per path, tab-separated: path, MiB, best processor
// seconds, MiB/s, and the digest (the same for every path).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "process_time.h"

namespace {

struct Path {
  const char* name;
  bool allowExtensions;
  double best;  // processor seconds
  std::string digest;
};

std::string Hex(const archive::Sha256Digest& digest) {
  std::string hex;
  for (const uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<uint8_t> piece(64 * 1024);
  std::mt19937 random(38);
  for (uint8_t& b : piece) b = static_cast<uint8_t>(random());
  std::vector<Path> paths = {{"portable", false, 1e30, ""}};
  if (archive::Sha256(true).UsesExtensions()) paths.push_back({"sha-extensions", true, 1e30, ""});
  const size_t pieces = (mib << 20) / piece.size();
  for (int run = 0; run < runs; ++run) {
    for (Path& p : paths) {
      archive::Sha256 hash(p.allowExtensions);
      const double start = ProcessSeconds();
      for (size_t i = 0; i < pieces; ++i) hash.Update(piece.data(), piece.size());
      p.digest = Hex(hash.Finish());
      p.best = std::min(p.best, ProcessSeconds() - start);
    }
  }
  for (const Path& p : paths) {
    std::printf("%s\t%zu\t%.4f\t%.1f\t%s\n", p.name, mib, p.best, static_cast<double>(mib) / p.best, p.digest.c_str());
  }
  return 0;
}
