#pragma once
// Small file helpers shared by publishing and the site checks.
#include <cstddef>
#include <filesystem>
#include <string>

#include "framework/text.h"

namespace publish {

// 16 random hex digits, for names no one else picks.
String RandomHex();

// The file's bytes; at most `limit` (more raises PublishFileError).
std::string ReadWholeFile(const std::filesystem::path& path, size_t limit = SIZE_MAX);

// Removes a scratch folder whose files the unpacking may have made read-only.
void RemoveTree(const std::filesystem::path& folder);

// A new empty folder in the system's temporary folder, removed with this object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const String& prefix);
  ~ScratchFolder() { RemoveTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace publish
