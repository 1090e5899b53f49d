#pragma once
// A 64-bit Windows image (PE32+ for AMD64) read from its bytes: its sections
// and its resource directory. The bytes are untrusted: every offset and
// length is checked against them, and nothing is read outside them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace updater_image {

// A resource type or name: a number, or a name (upper case, as resource
// compilers store names).
using ResourceKey = std::variant<uint16_t, std::u16string>;

inline constexpr uint16_t kResourceTypeRcData = 10;
inline constexpr uint16_t kResourceTypeVersion = 16;

class PeImage {
 public:
  // Throws ImageError when the bytes are no PE32+ image for AMD64 or its
  // headers reach beyond them. `bytes` must outlive the object.
  explicit PeImage(std::string_view bytes);

  // The data of the resource of this type and name, in its first language;
  // nullopt when there is none. Throws ImageError when the resource
  // directory on the way to it is damaged.
  std::optional<std::string_view> Resource(const ResourceKey& type, const std::optional<ResourceKey>& name) const;

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawOffset;
  };
  struct DirectoryEntry {
    uint32_t name;    // the high bit: an offset of a name string
    uint32_t target;  // the high bit: an offset of a subdirectory
  };

  // The `size` bytes at `rva`, within one section's file data.
  std::optional<std::string_view> AtRva(uint32_t rva, uint32_t size) const;
  std::vector<DirectoryEntry> Directory(uint32_t offset) const;
  bool Matches(const DirectoryEntry& entry, const ResourceKey& key) const;
  // The first entry that matches `key` (any entry without one) and leads
  // to a subdirectory (`subdirectory`) or a data entry.
  std::optional<DirectoryEntry> Find(uint32_t directory, const std::optional<ResourceKey>& key, bool subdirectory) const;

  std::string_view bytes_;
  std::vector<Section> sections_;
  std::string_view resources_;  // the resource directory's bytes; empty when there is none
};

}  // namespace updater_image
