// Whether an image is an updater of ours and what it is built for, read from
// images built in memory: the good one, each part changed, and every cut
// and bit flip of it (untrusted bytes must never be read beyond).
#include <gtest/gtest.h>

#include <string>

#include "image_builder.h"
#include "updater_image/image_error.h"
#include "updater_image/updater_image.h"

namespace {

using testing_image::BuildImage;
using testing_image::ImageParts;
using updater_image::ImageError;
using updater_image::ReadUpdaterImage;

TEST(UpdaterImage, AnUpdaterOfOursTellsWhatItIsBuiltFor) {
  ImageParts parts;
  const std::string key(64, 'a');
  parts.target = "location=http://127.0.0.1:8080/qx/\nsigning-key=" + key + "\n";
  const updater_image::UpdateTarget target = ReadUpdaterImage(BuildImage(parts));
  EXPECT_EQ(target.location, "http://127.0.0.1:8080/qx/");
  EXPECT_EQ(target.keyFingerprint, key);
  EXPECT_EQ(updater_image::EncodeUpdateTarget(target), parts.target);
  EXPECT_EQ(ReadUpdaterImage(BuildImage(ImageParts())).keyFingerprint, "unsigned");
}

TEST(UpdaterImage, AnythingElseIsRefusedSayingWhy) {
  const auto with = [](auto change) {
    ImageParts parts;
    change(parts);
    return BuildImage(parts);
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"a text file", "Quorbix! Update", "no MZ header"},
      {"a 32-bit image", with([](ImageParts& p) { p.machine = 0x14C; }), "64-bit Windows (AMD64)"},
      {"an ARM64 image", with([](ImageParts& p) { p.machine = 0xAA64; }), "64-bit Windows (AMD64)"},
      {"a PE32 header", with([](ImageParts& p) { p.magic = 0x10B; }), "no PE32+ header"},
      {"no version resource", with([](ImageParts& p) { p.withVersion = false; }), "no version resource"},
      {"another program", with([](ImageParts& p) { p.internalName = u"quorbix"; }),
       "InternalName \"quorbix\" and ProductName \"Quorbix! Update\""},
      {"another product", with([](ImageParts& p) { p.productName = u"Quorbix!"; }), "ProductName \"Quorbix!\""},
      {"an updater built before updaters were shipped", with([](ImageParts& p) { p.withTarget = false; }),
       "no update target resource"},
      {"a target without its key", with([](ImageParts& p) { p.target = "location=https://a/qx/\n"; }), "damaged"},
      {"a location that is no URL", with([](ImageParts& p) { p.target = "location=ftp://a/\nsigning-key=unsigned\n"; }),
       "damaged"},
      {"a short fingerprint", with([](ImageParts& p) { p.target = "location=http://a/qx/\nsigning-key=abc\n"; }),
       "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadUpdaterImage(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// Every prefix and every single-bit change either reads or is refused with
// ImageError; with the sanitizers any read beyond the bytes fails the run.
TEST(UpdaterImage, CutAndFlippedImagesAreReadSafely) {
  const std::string good = BuildImage(ImageParts());
  for (size_t size = 0; size < good.size(); ++size) {
    try {
      ReadUpdaterImage(std::string_view(good).substr(0, size));
    } catch (const ImageError&) {
    }
  }
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bytes = good;
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    try {
      ReadUpdaterImage(bytes);
    } catch (const ImageError&) {
    }
  }
}

}  // namespace
