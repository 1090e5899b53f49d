/*
 * Reads an updater's PE image and returns where it fetches updates and which key fingerprint it
 * trusts. ReadUpdaterImage bounds the size and checks the version resource's InternalName and
 * ProductName. It then decodes the RCDATA resource UPDATETARGET, whose text EncodeUpdateTarget
 * writes as two newline-ended lines: location first, then signing key.
 */
#include "updater_image/updater_image.h"

#include <map>
#include <optional>

#include "updater_image/image_error.h"
#include "updater_image/pe_image.h"
#include "updater_image/version_strings.h"

namespace updater_image {

namespace {

// The name of the update target resource (RT_RCDATA).
const std::u16string kTargetResourceName = u"UPDATETARGET";
constexpr char kLocationKey[] = "location=";
constexpr char kKeyKey[] = "signing-key=";
constexpr size_t kMaxLocation = 2048;

// Exactly 64 lowercase hex digits; upper case letters are rejected.
bool IsHex64(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsLocation(std::string_view text) {
  if (text.size() > kMaxLocation || text.empty() || text.back() != '/') return false;
  for (const char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  // rfind at position 0 can only match at the start, so this is a prefix test.
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// One line "key=value" of the resource at `at`, advanced past its line end.
std::optional<std::string_view> Line(std::string_view text, size_t& at, std::string_view key) {
  const size_t end = text.find('\n', at);
  // A last line without '\n' is rejected, so both lines must end in a newline, and each key must
  // start exactly at `at`, in order.
  if (end == std::string_view::npos || text.compare(at, key.size(), key) != 0) return std::nullopt;
  const std::string_view value = text.substr(at + key.size(), end - at - key.size());
  at = end + 1;
  return value;
}

UpdateTarget DecodeUpdateTarget(std::string_view text) {
  size_t at = 0;
  const std::optional<std::string_view> location = Line(text, at, kLocationKey);
  const std::optional<std::string_view> key = Line(text, at, kKeyKey);
  // at must reach the end, so any text after the two lines counts as damage; kUnsigned is accepted
  // in place of a fingerprint.
  if (!location || !key || at != text.size() || !IsLocation(*location) || !(IsHex64(*key) || *key == kUnsigned)) {
    throw ImageError("its update target resource is damaged");
  }
  return UpdateTarget{std::string(*location), std::string(*key)};
}

std::string Quoted(const std::map<std::string, std::string>& strings, const std::string& key) {
  const auto found = strings.find(key);
  // For the error message: a present string is quoted, an absent one prints as none.
  return found == strings.end() ? "none" : "\"" + found->second + "\"";
}

}  // namespace

std::string EncodeUpdateTarget(const UpdateTarget& target) {
  return kLocationKey + target.location + "\n" + kKeyKey + target.keyFingerprint + "\n";
}

UpdateTarget ReadUpdaterImage(std::string_view bytes) {
  if (bytes.size() > kUpdaterImageLimit) throw ImageError("it is larger than any updater (64 MiB)");
  const PeImage image(bytes);
  // No name key: the first version resource, whatever its name.
  const std::optional<std::string_view> version = image.Resource(kResourceTypeVersion, std::nullopt);
  if (!version) throw ImageError("it has no version resource");
  const std::map<std::string, std::string> strings = VersionStrings(*version);
  const auto is = [&](const char* key, const char* value) {
    const auto found = strings.find(key);
    return found != strings.end() && found->second == value;
  };
  // Both strings must match exactly; the error quotes what the image actually carries.
  if (!is("InternalName", "update") || !is("ProductName", "Quorbix! Update")) {
    throw ImageError("its version resource names InternalName " + Quoted(strings, "InternalName") +
                     " and ProductName " + Quoted(strings, "ProductName") +
                     ", not \"update\" and \"Quorbix! Update\"");
  }
  const std::optional<std::string_view> target = image.Resource(kResourceTypeRcData, kTargetResourceName);
  if (!target) throw ImageError("it has no update target resource (an updater built before updaters were shipped)");
  return DecodeUpdateTarget(*target);
}

}  // namespace updater_image
