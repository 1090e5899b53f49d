// Which bytes a differential download asks for: each changed entry's whole
// stretch up to the next entry or the directory, neighbours merged, and no
// more than half the archive.
#include "differential/range_plan.h"

#include <gtest/gtest.h>

#include <vector>

using differential::ByteRange;
using differential::ChangedRanges;
using differential::kMergeGap;

namespace {

// One scenario: offsets are the local headers' start bytes in the order the central directory
// lists them, changed runs parallel to them, directory is where the central directory starts, and
// expected holds inclusive byte ranges.
struct Case {
  const char* what;
  std::vector<uint64_t> offsets;  // local headers, central-directory order
  std::vector<bool> changed;
  uint64_t directory;
  std::vector<ByteRange> expected;
};

}  // namespace

TEST(ChangedRanges, TakeEachChangedStretchAndMergeNeighbours) {
  // Ten gaps, so that the unchanged bytes between the two changed stretches are far over the merge
  // limit.
  const uint64_t far = 10 * kMergeGap;
  const std::vector<Case> cases = {
      {"nothing changed", {0, 100, 200}, {false, false, false}, 300, {}},
      {"the last entry reaches to the directory", {0, 100, 200}, {false, false, true}, 300, {{200, 299}}},
      {"the directory order is not the file's", {200, 0, 100}, {false, true, false}, 300, {{0, 99}}},
      {"adjacent stretches are one", {0, 100, 200}, {true, true, false}, 300, {{0, 199}}},
      {"an unchanged entry below the gap is taken along", {0, 100, 200}, {true, false, true}, 300, {{0, 299}}},
      {"stretches further apart than the gap stay apart",
       {0, 100, 100 + far, 200 + far},
       {true, false, false, true},
       300 + far,
       {{0, 99}, {200 + far, 299 + far}}},
      {"exactly the gap apart is merged",
       {0, 100, 100 + kMergeGap},
       {true, false, true},
       200 + kMergeGap,
       {{0, 199 + kMergeGap}}},
      {"one byte more than the gap is not",
       {0, 100, 101 + kMergeGap},
       {true, false, true},
       201 + kMergeGap,
       {{0, 99}, {101 + kMergeGap, 200 + kMergeGap}}},
      {"an offset at or past the directory is passed over", {0, 300}, {true, true}, 300, {{0, 299}}},
  };
  // For example, offsets 0, 100, 200 with the first and last changed and the directory at 300 give
  // stretches 0–99 and 200–299; the 100 bytes between them are within kMergeGap, so one range
  // 0–299 comes back.
  for (const Case& c : cases) {
    EXPECT_EQ(ChangedRanges(c.offsets, c.changed, c.directory), c.expected) << c.what;
  }
}

TEST(ChangedRanges, AreWorthItUpToHalfTheArchive) {
  // Worth it while the ranges' total length is at most half the archive: 50 of 100 bytes passes,
  // 25 plus 26 fails, and no ranges over an empty archive pass.
  EXPECT_TRUE(differential::WorthRanges({{0, 49}}, 100));
  EXPECT_TRUE(differential::WorthRanges({{0, 24}, {50, 74}}, 100));
  EXPECT_FALSE(differential::WorthRanges({{0, 24}, {50, 75}}, 100));
  EXPECT_TRUE(differential::WorthRanges({}, 0));
}
