#pragma once
// A file that is not the Windows image it should be.
#include <stdexcept>

namespace updater_image {

// What is wrong with the image, in English words for the vendor.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace updater_image
