#pragma once
// Why an archive cannot be opened, or cannot be unpacked into a directory:
// the fault kinds of the archive library. Single entries never raise; they
// are passed over. Those who show a fault to someone word it themselves.
#include <exception>
#include <utility>

#include "framework/text.h"

namespace archive {

enum class Fault {
  kFileNotFound,         // no file at the path (or a folder)
  kReadError,            // the file, or its size, cannot be read
  kEmptyArchive,         // a file of 0 bytes
  kNoZipArchive,         // no ".zip" extension, or no ZIP end record
  kMultiVolume,          // the end record names another disk: one part of a split archive
  kBadCentralDirectory,  // a directory that does not fit the file, or a damaged header
  kNotEnoughSpace,       // the files would not fit into the directory disk's free space
};

// Raised with the fault and the archive's path (for kNotEnoughSpace, the
// directory's).
class ArchiveError : public std::exception {
 public:
  ArchiveError(Fault fault, String path) : fault_(fault), path_(std::move(path)) {}
  Fault fault() const { return fault_; }
  const String& path() const { return path_; }
  // The fault's name, as in the enum: no words for anyone to read.
  const char* what() const noexcept override;

 private:
  Fault fault_;
  String path_;
};

}  // namespace archive
