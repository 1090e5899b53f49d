#pragma once
// A small 64-bit Windows image built in memory, with the resources an
// updater carries, each part open to change so that a test can damage it.
#include <cstdint>
#include <string>

namespace testing_image {

struct ImageParts {
  uint16_t machine = 0x8664;
  uint16_t magic = 0x20B;
  std::u16string internalName = u"update";
  std::u16string productName = u"Quorbix! Update";
  bool withVersion = true;
  bool withTarget = true;
  std::string target = "location=https://localhost:8443/qx/\nsigning-key=unsigned\n";
};

// The image's bytes: DOS and PE headers, one section ".rsrc" with the
// resource directory (RT_RCDATA "UPDATETARGET", RT_VERSION 1).
std::string BuildImage(const ImageParts& parts);

}  // namespace testing_image
