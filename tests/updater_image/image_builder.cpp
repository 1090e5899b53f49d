/*
 * Builds a minimal PE32+ image in memory whose single section holds a resource directory with an
 * optional RCDATA target and an optional version resource. Little-endian helpers write into a
 * growing string. Block nests version-info blocks from the innermost outward, and ResourceSection
 * lays out directories, names, leaves and data at fixed offsets. BuildImage writes the headers and
 * then appends that section at file offset 0x200; every header field it does not write stays zero.
 */
#include "image_builder.h"

#include <vector>

namespace testing_image {

namespace {

// Writes little-endian and grows the string first when the write runs past its end, so callers can
// append by writing at out.size().
void Put16(std::string& out, size_t at, uint16_t v) {
  if (out.size() < at + 2) out.resize(at + 2);
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, size_t at, uint32_t v) {
  Put16(out, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

// Pads with zero bytes up to a multiple of 4, so a size of 6 becomes 8 and 8 stays 8.
void Pad4(std::string& out) { out.resize((out.size() + 3) & ~size_t{3}); }

void Append16(std::string& out, const std::u16string& text) {
  for (const char16_t c : text) Put16(out, out.size(), static_cast<uint16_t>(c));
  Put16(out, out.size(), 0);
}

// One VS_VERSIONINFO block: a text value, or binary bytes, then children.
std::string Block(const std::u16string& key, const std::string& binary, const std::u16string* text,
                  const std::vector<std::string>& children) {
  // The six header bytes (total length, value length, type) are reserved here and filled in at the
  // end, once the block's full size is known.
  std::string out(6, '\0');
  Append16(out, key);
  Pad4(out);
  uint16_t valueLength = static_cast<uint16_t>(binary.size());
  if (text) {
    Append16(out, *text);
    // For text, the value length counts UTF-16 units including the terminator; for binary, it
    // counts bytes.
    valueLength = static_cast<uint16_t>(text->size() + 1);
  } else {
    out += binary;
  }
  for (const std::string& child : children) {
    Pad4(out);
    out += child;
  }
  Put16(out, 0, static_cast<uint16_t>(out.size()));
  Put16(out, 2, valueLength);
  Put16(out, 4, text ? 1 : 0);
  return out;
}

std::string VersionResource(const ImageParts& p) {
  const std::u16string company = u"Quorbix";
  std::vector<std::string> strings = {Block(u"CompanyName", "", &company, {}),
                                      Block(u"InternalName", "", &p.internalName, {}),
                                      Block(u"ProductName", "", &p.productName, {})};
  const std::string table = Block(u"040704B0", "", nullptr, strings);
  const std::string info = Block(u"StringFileInfo", "", nullptr, {table});
  return Block(u"VS_VERSION_INFO", std::string(52, '\x01'), nullptr, {info});
}

struct Resource {
  uint16_t type;
  std::u16string name;  // empty: the number 1
  std::string data;
};

// The resource section at `rva`: one directory per level, names, leaves,
// then the data.
std::string ResourceSection(const std::vector<Resource>& resources, uint32_t rva) {
  std::string out;
  const size_t n = resources.size();
  // Root: n type entries; per resource a name directory and a language
  // directory of one entry each; a leaf of 16 bytes.
  const size_t root = 0, names = 16 + 8 * n, languages = names + n * 24, leaves = languages + n * 24,
               strings = leaves + n * 16;
  // With n = 2, names start at 32, languages at 80, leaves at 128, and name strings at 160; each
  // directory is a 16-byte header plus one 8-byte entry.
  out.resize(strings);
  Put16(out, root + 14, static_cast<uint16_t>(n));
  std::vector<size_t> nameAt(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (resources[i].name.empty()) continue;
    // Names are length-prefixed UTF-16 with no terminator; numbered resources keep a nameAt of 0.
    nameAt[i] = out.size();
    Put16(out, out.size(), static_cast<uint16_t>(resources[i].name.size()));
    for (const char16_t c : resources[i].name) Put16(out, out.size(), static_cast<uint16_t>(c));
  }
  for (size_t i = 0; i < n; ++i) {
    const Resource& r = resources[i];
    Put32(out, root + 16 + 8 * i, r.type);
    // A set high bit marks an entry that points to a subdirectory rather than to a leaf.
    Put32(out, root + 20 + 8 * i, 0x80000000u | static_cast<uint32_t>(names + 24 * i));
    const size_t nd = names + 24 * i;
    // A named resource is counted as a named entry (offset 12), a numbered one as an ID entry
    // (offset 14).
    Put16(out, nd + (r.name.empty() ? 14 : 12), 1);
    Put32(out, nd + 16, r.name.empty() ? 1 : 0x80000000u | static_cast<uint32_t>(nameAt[i]));
    Put32(out, nd + 20, 0x80000000u | static_cast<uint32_t>(languages + 24 * i));
    const size_t ld = languages + 24 * i;
    Put16(out, ld + 14, 1);
    Put32(out, ld + 16, 0x407);
    Put32(out, ld + 20, static_cast<uint32_t>(leaves + 16 * i));
  }
  for (size_t i = 0; i < n; ++i) {
    Pad4(out);
    const size_t at = out.size();
    out += resources[i].data;
    // The data offset becomes an RVA by adding the section's rva.
    Put32(out, leaves + 16 * i, rva + static_cast<uint32_t>(at));
    Put32(out, leaves + 16 * i + 4, static_cast<uint32_t>(resources[i].data.size()));
  }
  return out;
}

}  // namespace

std::string BuildImage(const ImageParts& p) {
  // The PE header sits at 0x40, and the optional header follows its 4-byte signature and 20-byte
  // file header.
  constexpr uint32_t kSectionRva = 0x1000, kSectionOffset = 0x200, kPe = 0x40, kOptional = kPe + 24;
  std::vector<Resource> resources;
  if (p.withTarget) resources.push_back({10, u"UPDATETARGET", p.target});
  if (p.withVersion) resources.push_back({16, u"", VersionResource(p)});
  const std::string section = ResourceSection(resources, kSectionRva);

  std::string out(kSectionOffset, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  Put32(out, 0x3C, kPe);
  out.replace(kPe, 4, std::string("PE\0\0", 4));
  Put16(out, kPe + 4, p.machine);
  Put16(out, kPe + 6, 1);
  // 240 is the PE32+ optional header size, which puts the section table at kOptional + 240.
  Put16(out, kPe + 20, 240);
  Put16(out, kOptional, p.magic);
  Put32(out, kOptional + 108, 16);
  // Data directories start at offset 112, and the third one, at +16, is the resource directory.
  Put32(out, kOptional + 112 + 16, kSectionRva);
  Put32(out, kOptional + 112 + 20, static_cast<uint32_t>(section.size()));
  const size_t table = kOptional + 240;
  out.replace(table, 5, ".rsrc");
  Put32(out, table + 8, static_cast<uint32_t>(section.size()));
  Put32(out, table + 12, kSectionRva);
  Put32(out, table + 16, static_cast<uint32_t>(section.size()));
  Put32(out, table + 20, kSectionOffset);
  return out + section;
}

}  // namespace testing_image
