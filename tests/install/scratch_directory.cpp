/*
 * Support for the install tests: locating directories named by environment variables, reading and
 * writing whole files as bytes, converting names to UTF-8, and listing folders. The fixture saves
 * the current directory, moves into a new scratch directory for the test, and TearDown moves back
 * before the scratch directory is released.
 */
#include "scratch_directory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

fs::path DirectoryFromEnvironment(const char* variable) {
  const char* dir = std::getenv(variable);
  if (dir == nullptr) return fs::path();
  std::string path = dir;
#ifdef _WIN32
  // Wine shows the Unix root as drive Z:.
  if (!path.empty() && path[0] == '/') {
    // For example "/tmp/qx" becomes "Z:\tmp\qx".
    for (char& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
#endif
  return fs::path(path);
}

fs::path ArchivesDir() { return DirectoryFromEnvironment("QX_ARCHIVES"); }

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

fs::path Utf8Path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::set<std::string> ListDirectory(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    // The trailing "/" lets one set compare both names and whether each is a directory.
    names.insert(Utf8Name(item.path()) + (item.is_directory() ? "/" : ""));
  }
  return names;
}

void CopyFiles(const fs::path& from, const fs::path& to) {
  for (const auto& item : fs::directory_iterator(from)) fs::copy_file(item.path(), to / item.path().filename());
}

void ScratchDirectory::SetUp() {
  ASSERT_FALSE(ArchivesDir().empty()) << "QX_ARCHIVES names no directory";
  previous_ = fs::current_path();
  scratch_.emplace("qx-unzip-");
  fs::current_path(Dir());
}

void ScratchDirectory::TearDown() {
  // Leave the scratch directory before releasing it, so it is not the current directory when it
  // goes.
  fs::current_path(previous_);
  scratch_.reset();
}
