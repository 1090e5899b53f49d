#pragma once
// The unzip component unpacks into the current directory, as it does for the
// updater; this points it at a scratch folder for as long as it lives.
#include <filesystem>
#include <system_error>

namespace publish {

class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& to) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~CurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace publish
