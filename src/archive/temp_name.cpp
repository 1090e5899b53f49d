/*
 * Builds and recognises the updater's working names: "~qx" plus 16 lowercase hex digits with
 * ".tmp" or ".bak", bucket paths under the working folder, and the relative paths a journal
 * records. Random names come from std::random_device. The recognisers accept only the exact
 * generated form; IsWorkingName first folds ASCII case, and IsInWorkingNamespace looks only at the
 * prefix.
 */
#include "archive/temp_name.h"

#include <cstdint>
#include <random>
#include <string>

#include "archive/file_ops.h"
#include "framework/text.h"

namespace archive {

namespace {

constexpr wchar_t kPrefix[] = L"~qx";
constexpr wchar_t kSuffix[] = L".tmp";
constexpr wchar_t kBackupSuffix[] = L".bak";
constexpr size_t kPrefixLength = 3;
constexpr size_t kDigits = 16;
constexpr size_t kSuffixLength = 4;

bool IsLowerHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

bool HasWorkingForm(const String& name, const wchar_t* suffix) {
  // The length must be exactly 3 + 16 + 4 = 23; the comparisons that follow are case-sensitive, so
  // "~QX" or ".TMP" fail here.
  if (name.size() != kPrefixLength + kDigits + kSuffixLength) return false;
  if (name.compare(0, kPrefixLength, kPrefix) != 0 || name.compare(kPrefixLength + kDigits, kSuffixLength, suffix) != 0) {
    return false;
  }
  for (size_t i = kPrefixLength; i < kPrefixLength + kDigits; ++i) {
    if (!IsLowerHexDigit(name[i])) return false;
  }
  return true;
}

String RandomName(const wchar_t* suffix) {
  std::random_device device;
  // Two draws of the device combined into 64 bits, printed below as 16 hex digits, most
  // significant nibble first (shift 60 down to 0).
  const uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device();
  String name = kPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(L"0123456789abcdef"[(value >> shift) & 0xF]);
  name += suffix;
  return name;
}

}  // namespace

bool IsTemporaryName(const String& name) { return HasWorkingForm(name, kSuffix); }
bool IsBackupName(const String& name) { return HasWorkingForm(name, kBackupSuffix); }

bool IsWorkingName(const String& name) {
  // Letter case does not tell files apart on Windows: "~QX....TMP" opens a
  // staged file.
  String lower = name;
  for (wchar_t& c : lower) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return IsTemporaryName(lower) || IsBackupName(lower) || lower == kJournalName || lower == kLockName ||
         lower == kSpareJournalName || lower == kWorkingFolderName;
}

String BucketPath(size_t index) {
  String path = String(kWorkingFolderName) + L'/';
  // Four hex digits from bit 15 down: index 31 gives "~qx-work/001f".
  for (int shift = 12; shift >= 0; shift -= 4) path.push_back(L"0123456789abcdef"[(index >> shift) & 0xF]);
  return path;
}

String JoinWorkingPath(const String& directory, const String& relative) {
  String path = directory;
  size_t at = 0;
  for (;;) {
    // Joins one part per '/' through JoinPath so the platform's separator is used; a path without
    // '/' is joined whole.
    const size_t cut = relative.find(L'/', at);
    path = JoinPath(path, relative.substr(at, cut == String::npos ? String::npos : cut - at));
    if (cut == String::npos) return path;
    at = cut + 1;
  }
}

String BucketOf(const String& workingPath) {
  const size_t cut = workingPath.find_last_of(L'/');
  return cut == String::npos ? String() : workingPath.substr(0, cut);
}

bool IsJournalWorkingPath(const String& path, bool ofBackup) {
  const auto isName = [ofBackup](const String& name) { return ofBackup ? IsBackupName(name) : IsTemporaryName(name); };
  const size_t cut = path.find_last_of(L'/');
  if (cut == String::npos) return isName(path);
  // Exactly one bucket level, of the form BucketPath gives.
  const String bucket = path.substr(0, cut);
  const size_t prefix = std::char_traits<wchar_t>::length(kWorkingFolderName) + 1;
  // The folder must be the working folder, a slash and 4 lowercase hex digits (size 9 + 4 = 13); a
  // deeper or other folder fails.
  if (bucket.size() != prefix + 4 || bucket.compare(0, prefix, String(kWorkingFolderName) + L'/') != 0) return false;
  for (size_t i = prefix; i < bucket.size(); ++i) {
    if (!IsLowerHexDigit(bucket[i])) return false;
  }
  return isName(path.substr(cut + 1));
}

bool IsInWorkingNamespace(const String& name) {
  return name.size() >= kPrefixLength && EqualsAsciiNoCase(std::wstring_view(name).substr(0, kPrefixLength), kPrefix);
}

String RandomBackupName() { return RandomName(kBackupSuffix); }

String RandomTemporaryName(const String& avoidName) {
  // Draws again only when the name matches avoidName with ASCII case folded.
  for (;;) {
    String name = RandomName(kSuffix);
    if (!EqualsAsciiNoCase(name, avoidName)) return name;
  }
}

}  // namespace archive
