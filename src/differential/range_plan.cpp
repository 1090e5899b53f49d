/*
 * Turns per-entry local header offsets and change marks into ascending, merged byte ranges, and
 * weighs their total against the archive's length.
 */
#include "differential/range_plan.h"

#include <algorithm>
#include <utility>

namespace differential {

std::vector<ByteRange> ChangedRanges(const std::vector<uint64_t>& offsets, const std::vector<bool>& changed,
                                     uint64_t directoryOffset) {
  std::vector<std::pair<uint64_t, bool>> byOffset;
  byOffset.reserve(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Unchanged entries are kept, because their offsets end the stretch of the changed entry below
    // them.
    if (offsets[i] < directoryOffset) byOffset.emplace_back(offsets[i], i < changed.size() && changed[i]);
  }
  std::sort(byOffset.begin(), byOffset.end());
  std::vector<ByteRange> ranges;
  for (size_t i = 0; i < byOffset.size(); ++i) {
    if (!byOffset[i].second) continue;
    const uint64_t end = i + 1 < byOffset.size() ? byOffset[i + 1].first : directoryOffset;
    if (end <= byOffset[i].first) continue;  // two entries at one offset: the archive reader refuses them
    const ByteRange stretch{byOffset[i].first, end - 1};
    // Example: stretches 0-999 and 66536-70000 lie 66536-999-1 = 65536 = kMergeGap apart, so they
    // merge into 0-70000.
    if (!ranges.empty() && stretch.first - ranges.back().last - 1 <= kMergeGap) {
      ranges.back().last = stretch.last;
    } else {
      ranges.push_back(stretch);
    }
  }
  return ranges;
}

uint64_t TotalBytes(const std::vector<ByteRange>& ranges) {
  uint64_t total = 0;
  for (const ByteRange& range : ranges) total += range.Size();
  return total;
}

bool WorthRanges(const std::vector<ByteRange>& ranges, uint64_t archiveLength) {
  // Half is rounded down: a 101-byte archive allows at most 50 bytes of ranges.
  return TotalBytes(ranges) <= archiveLength / 2;
}

}  // namespace differential
