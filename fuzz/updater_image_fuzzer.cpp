// Fuzz target: the reading of a Windows image as an updater of ours, which
// update-publish and the updater make on an update.exe from a release or an
// archive.
//
// Input: the bytes of a file named update.exe. It reads, or it is refused
// with ImageError; what it reads is a target the build could have written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "updater_image/image_error.h"
#include "updater_image/updater_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const updater_image::UpdateTarget target =
        updater_image::ReadUpdaterImage(std::string_view(reinterpret_cast<const char*>(data), size));
    if (target.location.empty() || target.keyFingerprint.empty()) {
      std::fprintf(stderr, "updater_image: an empty target accepted\n");
      std::abort();
    }
  } catch (const updater_image::ImageError&) {
  }
  return 0;
}
