/*
 * Helpers for throwaway files and folders: RandomHex makes unique names, ReadWholeFile reads up to
 * a byte cap, and ScratchFolder makes a folder under the system temporary folder that its
 * destructor removes with RemoveTree.
 */
#include "publish/scratch_files.h"

#include <cstdint>
#include <random>
#include <system_error>

#include "publish/release_files.h"

namespace publish {

namespace fs = std::filesystem;

String RandomHex() {
  std::random_device device;
  // Two draws fill 64 bits; the loop below prints them as 16 hex digits, the first taken from bits
  // 60 to 63.
  const uint64_t v = (static_cast<uint64_t>(device()) << 32) ^ device();
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  String out;
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
  return out;
}

std::string ReadWholeFile(const fs::path& path, size_t limit) {
  InputFile in(path);
  std::string out;
  uint8_t buffer[4096];
  for (size_t got; (got = in.Read(buffer, sizeof buffer)) > 0;) {
    // Compared by subtraction so the sum cannot wrap; out.size() never passes limit, so limit -
    // out.size() cannot underflow.
    if (got > limit - out.size()) throw PublishFileError(path.string() + " is longer than " + std::to_string(limit) + " bytes");
    out.append(reinterpret_cast<const char*>(buffer), got);
  }
  return out;
}

void RemoveTree(const fs::path& folder) {
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    // Makes each entry owner-writable so that remove_all can delete read-only ones; the walk stops
    // at its first error, but remove_all still runs.
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder, ignored);
}

ScratchFolder::ScratchFolder(const String& prefix)
    : path_(fs::temp_directory_path() / StringToPath(prefix + RandomHex())) {
  fs::create_directory(path_);
}

}  // namespace publish
