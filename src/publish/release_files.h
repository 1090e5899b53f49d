#pragma once
// The file operations of publishing that differ by platform: reading the
// release's files with their time and attribute, writing the site's files so
// that they reach the disk, and moving them into place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "framework/text.h"

namespace publish {

// A file operation the system refused; the message names the file.
class PublishFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the archive keeps of a release file besides its bytes.
struct FileStamp {
  uint16_t dosDate = 0;  // the last-write time as local time, in DOS format
  uint16_t dosTime = 0;
  bool readOnly = false;
};

// Throws PublishFileError when the file's properties cannot be read.
FileStamp ReadFileStamp(const std::filesystem::path& path);

// Whether the name is a link to something else (a symbolic link; on Windows
// also a junction), rather than a file or folder of its own.
bool IsLink(const std::filesystem::path& path);

// A release file, open for reading from its start.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Up to `size` bytes; 0 at the end of the file.
  size_t Read(uint8_t* buffer, size_t size);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A new file of the site, created exclusively (never over an existing one).
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void Write(const uint8_t* data, size_t size);
  // Overwrites bytes already written, without moving the end of the file.
  void WriteAt(uint64_t offset, const uint8_t* data, size_t size);
  // Writes the file's data through to the disk and closes it.
  void SyncAndClose();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Moves `from` over `to` in one step, replacing an existing file, so that a
// reader sees either the old file or the new one.
void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the names created or moved in `directory` durable, where the system
// keeps them apart from the files' data.
void SyncDirectory(const std::filesystem::path& directory);

// Conversions between the framework's text and file system paths.
String PathToString(const std::filesystem::path& path);
std::filesystem::path StringToPath(const String& text);

}  // namespace publish
