/*
 * Parses a 64-bit Windows image from untrusted bytes. The constructor checks the MZ and PE
 * headers, copies the section table with raw sizes cut to the file, and finds the resource
 * directory through AtRva. Resource then walks the directory's three levels with Find, which reads
 * one directory through Directory and compares names with Matches. It maps the leaf's data entry
 * back to file bytes through the sections.
 */
#include "updater_image/pe_image.h"

#include "updater_image/image_error.h"

namespace updater_image {

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kResourceDirectoryIndex = 2;
// More than any linker writes; bounds the section table.
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kHighBit = 0x80000000u;

// Written as a subtraction so offset plus size cannot overflow; e.g. 100 bytes, offset 96, size 8:
// 8 <= 4 is false, so it does not fit.
bool Fits(std::string_view bytes, uint64_t offset, uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

uint16_t Le16(std::string_view bytes, size_t at) {
  // Each byte goes through uint8_t so that a negative char does not sign-extend into the high
  // bits.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Le32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(Le16(bytes, at)) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

}  // namespace

PeImage::PeImage(std::string_view bytes) : bytes_(bytes) {
  // 0x40 bytes cover the DOS header up to the PE header's offset, which is read at 0x3C.
  if (!Fits(bytes, 0, 0x40) || bytes.substr(0, 2) != "MZ") throw ImageError("it is no Windows program (no MZ header)");
  const uint32_t pe = Le32(bytes, 0x3C);
  // 24 bytes: the 4-byte signature plus the 20-byte file header whose fields are read next.
  if (!Fits(bytes, pe, 24) || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    throw ImageError("it is no Windows program (no PE header)");
  }
  if (Le16(bytes, pe + 4) != kMachineAmd64) throw ImageError("it is no program for 64-bit Windows (AMD64)");
  const uint16_t sectionCount = Le16(bytes, pe + 6);
  const uint16_t optionalSize = Le16(bytes, pe + 20);
  // Kept in 64 bits so pe + 24 cannot wrap when pe comes near the 32-bit limit.
  const uint64_t optional = uint64_t{pe} + 24;
  // At least 112 bytes, so the data-directory count at offset 108 can be read below without
  // another bound.
  if (!Fits(bytes, optional, optionalSize) || optionalSize < 112 || Le16(bytes, optional) != kMagicPe32Plus) {
    throw ImageError("it is no program for 64-bit Windows (no PE32+ header)");
  }
  // The section table follows the optional header, 40 bytes per section; the cap keeps the product
  // small and the loop short.
  if (sectionCount > kMaxSections || !Fits(bytes, optional + optionalSize, uint64_t{sectionCount} * 40)) {
    throw ImageError("its section table is damaged");
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = optional + optionalSize + size_t{i} * 40;
    // Fields at 12, 16 and 20 of a section header: virtual address, raw data size, raw data
    // offset.
    Section s{Le32(bytes, at + 12), Le32(bytes, at + 16), Le32(bytes, at + 20)};
    // Raw data beyond the file is cut to the file, as it could not be read.
    if (s.rawOffset > bytes.size()) s.rawSize = 0;
    // Example: a 1000-byte file, rawOffset 900, rawSize 300: 300 > 100, so rawSize becomes 100.
    if (s.rawSize > bytes.size() - std::min<uint64_t>(s.rawOffset, bytes.size())) {
      s.rawSize = static_cast<uint32_t>(bytes.size() - s.rawOffset);
    }
    sections_.push_back(s);
  }
  const uint32_t directoryCount = Le32(bytes, optional + 108);
  const uint64_t resourceEntry = optional + 112 + kResourceDirectoryIndex * 8;
  // The resource entry is used only when the count says it exists and all 8 of its bytes lie
  // within the declared optional header size.
  if (directoryCount > kResourceDirectoryIndex && resourceEntry + 8 <= optional + optionalSize) {
    const uint32_t rva = Le32(bytes, resourceEntry);
    const uint32_t size = Le32(bytes, resourceEntry + 4);
    if (rva != 0 && size != 0) {
      const std::optional<std::string_view> resources = AtRva(rva, size);
      // A resource directory that is declared but not mapped fails the whole image; it is not read
      // as absent.
      if (!resources) throw ImageError("its resource directory lies outside the file");
      resources_ = *resources;
    }
  }
}

std::optional<std::string_view> PeImage::AtRva(uint32_t rva, uint32_t size) const {
  for (const Section& s : sections_) {
    if (rva < s.virtualAddress) continue;
    // In 64 bits so inside + size cannot wrap; the block must lie wholly in one section's raw
    // data, and the first section holding it wins.
    const uint64_t inside = uint64_t{rva} - s.virtualAddress;
    if (inside + size <= s.rawSize) return bytes_.substr(s.rawOffset + inside, size);
  }
  return std::nullopt;
}

std::vector<PeImage::DirectoryEntry> PeImage::Directory(uint32_t offset) const {
  if (!Fits(resources_, offset, 16)) throw ImageError("its resource directory is damaged");
  // Named entries and ID entries together: the two 16-bit counts at offsets 12 and 14 of the
  // 16-byte directory header.
  const uint32_t count = uint32_t{Le16(resources_, offset + 12)} + Le16(resources_, offset + 14);
  // All 8-byte entries must lie in the resource bytes before any of them is read.
  if (!Fits(resources_, uint64_t{offset} + 16, uint64_t{count} * 8)) throw ImageError("its resource directory is damaged");
  std::vector<DirectoryEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = size_t{offset} + 16 + size_t{i} * 8;
    entries.push_back({Le32(resources_, at), Le32(resources_, at + 4)});
  }
  return entries;
}

bool PeImage::Matches(const DirectoryEntry& entry, const ResourceKey& key) const {
  // An ID key matches only an ID entry (high bit clear) with the same number.
  if (const auto* id = std::get_if<uint16_t>(&key)) return (entry.name & kHighBit) == 0 && entry.name == *id;
  if ((entry.name & kHighBit) == 0) return false;
  // Name offsets count from the resource directory's start; there a 16-bit length is followed by
  // that many UTF-16LE units.
  const uint32_t at = entry.name & ~kHighBit;
  if (!Fits(resources_, at, 2)) throw ImageError("its resource directory is damaged");
  const uint16_t length = Le16(resources_, at);
  if (!Fits(resources_, uint64_t{at} + 2, uint64_t{length} * 2)) throw ImageError("its resource directory is damaged");
  const std::u16string& wanted = std::get<std::u16string>(key);
  // Compared unit by unit with no case folding, so keys must be given exactly as stored.
  if (wanted.size() != length) return false;
  for (uint16_t i = 0; i < length; ++i) {
    if (Le16(resources_, at + 2 + size_t{i} * 2) != wanted[i]) return false;
  }
  return true;
}

std::optional<PeImage::DirectoryEntry> PeImage::Find(uint32_t directory, const std::optional<ResourceKey>& key,
                                                     bool subdirectory) const {
  for (const DirectoryEntry& entry : Directory(directory)) {
    if (key && !Matches(entry, *key)) continue;
    // The first matching entry must lead where this level expects; an entry of the wrong kind
    // counts as damage, and no later entry is tried.
    if (((entry.target & kHighBit) != 0) != subdirectory) throw ImageError("its resource directory is damaged");
    return entry;
  }
  return std::nullopt;
}

std::optional<std::string_view> PeImage::Resource(const ResourceKey& type,
                                                  const std::optional<ResourceKey>& name) const {
  if (resources_.empty()) return std::nullopt;
  // Three levels, type, name and language: wherever hostile offsets point,
  // no more than three directories are read.
  const std::optional<DirectoryEntry> names = Find(0, type, true);
  if (!names) return std::nullopt;
  // The high bit only marks a subdirectory; cleared, the value is the offset within the resource
  // bytes.
  const std::optional<DirectoryEntry> languages = Find(names->target & ~kHighBit, name, true);
  if (!languages) return std::nullopt;
  // No language key: the first language entry is taken, and it must be a data entry.
  const std::optional<DirectoryEntry> leaf = Find(languages->target & ~kHighBit, std::nullopt, false);
  if (!leaf) return std::nullopt;
  // A data entry's first two fields are the data's RVA and size, mapped through the sections just
  // as the directory was.
  if (!Fits(resources_, leaf->target, 16)) throw ImageError("its resource directory is damaged");
  const std::optional<std::string_view> data = AtRva(Le32(resources_, leaf->target), Le32(resources_, leaf->target + 4));
  if (!data) throw ImageError("a resource lies outside the file");
  return data;
}

}  // namespace updater_image
