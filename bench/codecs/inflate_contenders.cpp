/*
 * Wraps libdeflate (only when QX_BENCH_LIBDEFLATE is set) and zlib as Contender decode functions
 * that share one contract: decode a whole raw deflate stream into out, return the bytes produced,
 * and throw when the library refuses it.
 */
#include "inflate_contenders.h"

#include <stdexcept>

#if QX_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

namespace {

#if QX_BENCH_LIBDEFLATE
size_t DecodeLibdeflate(const Stream& s, uint8_t* out) {
  // Allocated on the first call and then reused for every stream.
  static libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  size_t n = 0;
  if (libdeflate_deflate_decompress(d, s.data, s.size, out, s.uncompressedSize, &n) != LIBDEFLATE_SUCCESS)
    throw std::runtime_error("libdeflate refused a stream");
  return n;
}
#endif

// zlib's inflate, as Info-ZIP unzip and bsdtar use it: raw deflate, one call.
size_t DecodeZlib(const Stream& s, uint8_t* out) {
  z_stream z{};
  // Negative window bits (-15) make zlib read raw deflate with a 32 KiB window and no header or
  // trailer.
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = const_cast<Bytef*>(s.data);
  z.avail_in = static_cast<uInt>(s.size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(s.uncompressedSize);
  // A single Z_FINISH call with exactly the entry's size as output room, so any result but
  // Z_STREAM_END counts as refused.
  const int rc = inflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib refused a stream");
  return n;
}

}  // namespace

std::vector<Contender> ReferenceContenders() {
  std::vector<Contender> c;
#if QX_BENCH_LIBDEFLATE
  c.push_back({"libdeflate", DecodeLibdeflate});
#endif
  c.push_back({"zlib", DecodeZlib});
  return c;
}
