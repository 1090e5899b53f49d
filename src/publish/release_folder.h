#pragma once
// The release folder: the files of one version, each of which becomes an
// entry of the update archive.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/text.h"
#include "publish/release_files.h"
#include "publish/shipped_updater.h"

namespace publish {

struct ReleaseFile {
  String name;           // the file name, which is also the entry's name
  std::string utf8Name;  // the same as the archive stores it
  std::filesystem::path path;
  uint64_t size = 0;
  FileStamp stamp;
};

struct ReleaseScan {
  std::vector<ReleaseFile> files;  // sorted by name
  // One line for each file that the updater could not install as it is.
  std::vector<String> problems;
  // The update.exe the release ships, an updater of ours.
  std::optional<ShippedUpdater> updater;
};

// Reads the folder's listing and checks every name against what the
// unpacking does with it. Throws PublishFileError when the folder cannot be read.
ReleaseScan ScanReleaseFolder(const std::filesystem::path& folder);

}  // namespace publish
