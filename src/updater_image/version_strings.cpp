#include "updater_image/version_strings.h"

#include <algorithm>
#include <vector>

#include "framework/text.h"
#include "updater_image/image_error.h"

namespace updater_image {

namespace {

constexpr uint16_t kTextValue = 1;

// One block: wLength, wValueLength, wType, the key as UTF-16 ended by a
// zero, then, each at a 4-byte boundary, the value and the child blocks.
struct Block {
  std::u16string key;
  std::string_view value;     // the value's bytes, up to the block's end for a text
  std::string_view children;  // the bytes of the child blocks
};

uint16_t Le16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

[[noreturn]] void Damaged() { throw ImageError("its version resource is damaged"); }

// The block at the start of `bytes`; `length` is set to its wLength.
Block ReadBlock(std::string_view bytes, size_t& length) {
  if (bytes.size() < 6) Damaged();
  length = Le16(bytes, 0);
  if (length < 6 || length > bytes.size()) Damaged();
  const std::string_view block = bytes.substr(0, length);
  const uint16_t valueLength = Le16(block, 2);
  const uint16_t type = Le16(block, 4);
  Block out;
  size_t at = 6;
  for (;; at += 2) {
    if (at + 2 > block.size()) Damaged();
    const uint16_t c = Le16(block, at);
    if (c == 0) break;
    out.key.push_back(static_cast<char16_t>(c));
  }
  at = Align4(at + 2);
  if (at > block.size()) at = block.size();
  // Compilers disagree whether a text's length counts characters or bytes:
  // the text runs to its zero or the block's end.
  // A table holds no text of its own (wValueLength 0), only its children.
  const bool text = type == kTextValue && valueLength != 0;
  const size_t valueBytes = text ? block.size() - at : type == kTextValue ? 0 : valueLength;
  if (valueBytes > block.size() - at) Damaged();
  out.value = block.substr(at, valueBytes);
  const size_t children = text ? block.size() : std::min(Align4(at + valueBytes), block.size());
  out.children = block.substr(children);
  return out;
}

std::vector<Block> Children(std::string_view bytes) {
  std::vector<Block> blocks;
  while (!bytes.empty()) {
    size_t length = 0;
    blocks.push_back(ReadBlock(bytes, length));
    const size_t next = Align4(length);
    bytes = next >= bytes.size() ? std::string_view() : bytes.substr(next);
  }
  return blocks;
}

std::string Utf8Of(const std::u16string& key) { return StringToUtf8(String(key.begin(), key.end())); }

std::string Utf8OfText(std::string_view value) {
  String text;
  for (size_t at = 0; at + 2 <= value.size(); at += 2) {
    const uint16_t c = Le16(value, at);
    if (c == 0) break;
    text.push_back(static_cast<wchar_t>(c));
  }
  return StringToUtf8(text);
}

}  // namespace

std::map<std::string, std::string> VersionStrings(std::string_view resource) {
  size_t length = 0;
  const Block root = ReadBlock(resource, length);
  if (root.key != u"VS_VERSION_INFO") Damaged();
  std::map<std::string, std::string> strings;
  for (const Block& info : Children(root.children)) {
    if (info.key != u"StringFileInfo") continue;
    for (const Block& table : Children(info.children)) {
      for (const Block& entry : Children(table.children)) {
        strings.emplace(Utf8Of(entry.key), Utf8OfText(entry.value));
      }
      return strings;
    }
  }
  return strings;
}

}  // namespace updater_image
