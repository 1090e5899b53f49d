#pragma once
// Which bytes of the update archive a differential download asks for: the
// whole stretch of every changed entry (local header, data, data descriptor)
// up to where the next entry or the central directory begins, neighbouring
// stretches merged into one request.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace differential {

// The bytes first..last of the archive, both included.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t Size() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

// Two stretches at most this far apart are asked for as one: the bytes
// between cost less than another request and its answer's head.
constexpr uint64_t kMergeGap = 64u << 10;

// The stretches of the entries marked in `changed`, given every entry's
// local header offset (`offsets`, one per entry, central-directory order,
// no two alike) and where the central directory begins: each from its local
// header to the byte before the next local header above it, or before the
// directory; in ascending order, those at most kMergeGap apart merged.
// Entries whose offset does not lie before the directory are passed over.
std::vector<ByteRange> ChangedRanges(const std::vector<uint64_t>& offsets, const std::vector<bool>& changed,
                                     uint64_t directoryOffset);

// The bytes the ranges hold together.
uint64_t TotalBytes(const std::vector<ByteRange>& ranges);

// Whether fetching `ranges` is worth it for an archive of `archiveLength`
// bytes: at most half of it. Beyond that the whole archive comes with one
// request instead.
bool WorthRanges(const std::vector<ByteRange>& ranges, uint64_t archiveLength);

}  // namespace differential
