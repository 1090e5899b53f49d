#pragma once
// Whether a file is an updater of ours, and what it is built for: a 64-bit
// Windows image whose version resource names it (InternalName "update",
// ProductName "Quorbix! Update"), with its update target, a resource of its
// own that holds the update location and its signing key's fingerprint.
#include <cstddef>
#include <string>
#include <string_view>

namespace updater_image {

// The longest file read as an updater: far beyond what update.exe weighs.
inline constexpr size_t kUpdaterImageLimit = 64u << 20;

// The fingerprint of an updater built without a signing key.
inline constexpr char kUnsigned[] = "unsigned";

// What an updater is built for.
struct UpdateTarget {
  std::string location;        // the update location, "http://" or "https://" ... "/"
  std::string keyFingerprint;  // SHA-256 of the public key in DER, 64 hex digits; or kUnsigned

  bool operator==(const UpdateTarget& other) const {
    return location == other.location && keyFingerprint == other.keyFingerprint;
  }
  bool operator!=(const UpdateTarget& other) const { return !(*this == other); }
};

// The update target resource's bytes, as the build writes them.
std::string EncodeUpdateTarget(const UpdateTarget& target);

// The update target of the updater whose image `bytes` holds. Throws
// ImageError, saying why, when it is not an updater of ours.
UpdateTarget ReadUpdaterImage(std::string_view bytes);

}  // namespace updater_image
