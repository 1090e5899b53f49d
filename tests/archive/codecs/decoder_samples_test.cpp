// What every decoder of the further compression methods must do with the
// samples that independent encoders made (codec_samples.py), one suite over
// (method, sample): decode them exactly however the data is handed out,
// and fail cleanly on damaged or cut-short data. What only one method has
// (headers, sizes, streams) is tested in the method's own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "codec_samples.h"
#include "archive/codecs/decoder_memory.h"

namespace codecs_test {

// How gtest names a parameter in its messages.
void PrintTo(const Sample& s, std::ostream* out) { *out << s.name << " (method " << s.method << ")"; }

namespace {

struct Method {
  uint16_t number;
  const char* name;
  size_t fewestSamples;  // the fixture makes at least this many
  size_t headerSize;     // bytes before the coded data
  uint32_t damageSeed;
  // LZMA and PPMd stop at the entry's declared size: damaged data fails or
  // yields exactly that many bytes.
  bool declaredSizeEnds;
  // bzip2's block and stream CRCs catch damage: what decodes is unchanged.
  // The others carry no check of their own; the archive's CRC-32 catches it.
  bool checksItsData;
  // bzip2 and Deflate64 mark the end of the data: cut data always fails.
  bool cutDataFails;
  // Which samples are damaged; the others are covered by these.
  std::function<bool(const Sample&)> damaged;
};

bool OneOf(const Sample& s, std::set<std::string> names) { return names.count(s.name) != 0; }

const Method kMethods[] = {
    {kLzma, "LZMA", 15, 9, 7, true, false, false, [](const Sample& s) { return s.data.size() >= 16; }},
    {kPpmd, "PPMd", 12, 2, 11, true, false, false, [](const Sample& s) { return s.expected.size() <= 200'000; }},
    {kBzip2, "bzip2", 40, 4, 7, false, true, true,
     [](const Sample& s) {
       return OneOf(s, {"bz_text_tool_1", "bz_runs_tool_9", "bz_streams_python", "bz_records_7z_9",
                        "bz_pattern_abc_python_1", "bz_one_byte_tool_9", "bz_empty_python_1"});
     }},
    {kDeflate64, "Deflate64", 20, 0, 5, false, false, true,
     [](const Sample& s) {
       return OneOf(s, {"d64_text_7z_1", "d64_far_repeats_7z_9", "d64_mixed_7z_5", "d64_runs_7z_9",
                        "d64_skewed_7z_1"});
     }},
};

const Method& MethodOf(const Sample& s) {
  return *std::find_if(std::begin(kMethods), std::end(kMethods), [&](const Method& m) { return m.number == s.method; });
}

TEST(DecoderSamples, AreThere) {
  for (const Method& m : kMethods) {
    EXPECT_GE(ListSamples(m.number).size(), m.fewestSamples)
        << m.name << " samples missing in " << SamplesDir() << " (made by the ctest fixture codec_samples)";
  }
}

// Every (method, sample) pair of the manifest.
std::vector<Sample> AllSamples() {
  std::vector<Sample> samples;
  for (const Method& m : kMethods) {
    const std::vector<Sample> ofMethod = ListSamples(m.number);
    samples.insert(samples.end(), ofMethod.begin(), ofMethod.end());
  }
  return samples;
}

// The entries of one archive share one block for the LZMA window and the
// PPMd model, left as the entry before left it: every sample decodes
// exactly after every other, whether the block grows or is larger than
// needed, and after it held garbage.
TEST(DecoderSamples, DecodeExactlyInOneSharedMemoryBlock) {
  std::vector<Sample> samples;
  for (const Sample& s : AllSamples()) {
    if (s.method == kLzma || s.method == kPpmd) samples.push_back(LoadSample(s.name));
  }
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.expected.size() < b.expected.size(); });
  std::vector<const Sample*> order;
  for (const Sample& s : samples) order.push_back(&s);  // the block grows
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) order.push_back(&*it);  // and is reused
  codecs::DecoderMemoryPool memory;
  std::fill_n(memory.Take(1 << 20), 1 << 20, uint8_t{0xA5});
  for (const Sample* s : order) {
    codecs::EntryParameters entry{s->expected.size(), s->flags, &memory};
    const DecodeResult r = Decode(s->method, s->data, entry);
    ASSERT_FALSE(r.failed) << s->name << ": " << r.error;
    EXPECT_TRUE(r.output == s->expected) << s->name;
  }
}

class DecoderSample : public testing::TestWithParam<Sample> {
 protected:
  void SetUp() override { sample_ = LoadSample(GetParam().name); }
  Sample sample_;
};

// Whole samples decode exactly, without reading past the end of the data;
// large entries reach the sink in large pieces.
TEST_P(DecoderSample, DecodesExactly) {
  const DecodeResult r = Decode(sample_);
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(r.output.size(), sample_.expected.size());
  EXPECT_TRUE(r.output == sample_.expected);
  EXPECT_FALSE(r.readAfterEnd);
  if (sample_.expected.size() > 300'000) {
    EXPECT_GE(r.smallestWrite, 64u * 1024);
  }
}

// However the data is handed out, the output is the same.
TEST_P(DecoderSample, ReadInOddPieceSizes) {
  const auto seed = static_cast<uint32_t>(sample_.data.size());
  for (size_t largest : {size_t{3000}, size_t{16}, size_t{1}}) {
    SCOPED_TRACE("pieces of up to " + std::to_string(largest) + " bytes");
    const DecodeResult r = Decode(sample_, {seed, largest});
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(r.output == sample_.expected) << "decoded " << r.output.size() << " of " << sample_.expected.size();
  }
}

// Damaged data fails with DecodeError, or decodes to what the method lets
// pass (see Method); it never crashes, hangs or overruns.
TEST_P(DecoderSample, DamagedDataFailsCleanly) {
  const Method& m = MethodOf(sample_);
  if (!m.damaged(sample_)) GTEST_SKIP() << "the other samples of " << m.name << " cover this";
  std::vector<Damaged> versions = DamagedVersions(sample_.data, m.headerSize, m.damageSeed);
  const std::vector<Damaged> cuts = CutVersions(sample_.data);
  const std::vector<Damaged> flips = FlippedVersions(sample_.data, 24, m.damageSeed);
  versions.insert(versions.end(), cuts.begin(), cuts.end());
  versions.insert(versions.end(), flips.begin(), flips.end());
  const size_t declared = sample_.expected.size();
  for (const Damaged& d : versions) {
    SCOPED_TRACE(d.what);
    const DecodeResult r = Decode(sample_.method, d.data, {declared, sample_.flags});
    if (m.declaredSizeEnds) {
      EXPECT_LE(r.output.size(), declared);
      if (!r.failed) {
        EXPECT_EQ(r.output.size(), declared);
      }
    }
    if (m.checksItsData) {
      EXPECT_TRUE(r.failed || r.output == sample_.expected);
    }
    const bool cut = d.data.size() < sample_.data.size() &&
                     std::equal(d.data.begin(), d.data.end(), sample_.data.begin());
    if (m.cutDataFails && cut) {
      EXPECT_TRUE(r.failed);
    }
  }
}

// Data missing only its last few bytes: the decoders read ahead of what
// they decode, and the buffer holds zero bytes after the data. Those zeros
// must never come out as data: the decoder fails, or it needed none of the
// missing bytes and gives exactly the expected output.
TEST_P(DecoderSample, ShortOfItsLastBytesFailsOrNeedsThemNot) {
  const Method& m = MethodOf(sample_);
  if (!m.damaged(sample_)) GTEST_SKIP() << "the other samples of " << m.name << " cover this";
  for (size_t missing = 1; missing <= 8 && missing < sample_.data.size(); ++missing) {
    SCOPED_TRACE("without the last " + std::to_string(missing) + " bytes");
    const std::vector<uint8_t> cut(sample_.data.begin(), sample_.data.end() - static_cast<std::ptrdiff_t>(missing));
    const DecodeResult r = Decode(sample_.method, cut, {sample_.expected.size(), sample_.flags});
    if (m.cutDataFails) {
      EXPECT_TRUE(r.failed);
    } else {
      EXPECT_TRUE(r.failed || r.output == sample_.expected);
    }
  }
}

TEST_P(DecoderSample, CutInHalfFails) {
  if (sample_.expected.size() < 1000) GTEST_SKIP() << "too short to cut in half and miss output";
  const std::vector<uint8_t> half(sample_.data.begin(),
                                  sample_.data.begin() + static_cast<std::ptrdiff_t>(sample_.data.size() / 2));
  EXPECT_TRUE(Decode(sample_.method, half, {sample_.expected.size(), sample_.flags}).failed);
}

INSTANTIATE_TEST_SUITE_P(All, DecoderSample, testing::ValuesIn(AllSamples()),
                         [](const testing::TestParamInfo<Sample>& i) { return i.param.name; });

}  // namespace
}  // namespace codecs_test
