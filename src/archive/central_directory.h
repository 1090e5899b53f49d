#pragma once
// Reading the update archive's table of contents: the end record (found also
// behind an archive comment), the Zip64 records, and the central directory.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_ops.h"
#include "archive/zip_entry.h"
#include "archive/zip_records.h"
#include "framework/text.h"

namespace archive {

// Where the end record is and what it says.
struct EndRecord {
  uint64_t position = 0;  // of the record in the file
  zip::EndOfCentralDirectory record;
  std::string comment;  // the archive comment that follows it
};

struct CentralDirectory {
  std::vector<ZipEntry> entries;  // in the order they stand in the directory
  uint64_t offset = 0;            // every entry's data lies before it
  // The bytes from the first header up to the end record (for Zip64, up to
  // the Zip64 end record): what a directory signature is made over.
  uint64_t size = 0;
  // Whether the headers read fill exactly those bytes, as the directory's
  // recorded size and entry count say: only then does a signature over the
  // bytes vouch for every entry the archive gives, and for no fewer.
  bool exact = false;
};

// Finds the end-of-central-directory record in the last 64 KiB + 22 bytes of
// a file of `fileSize` bytes. Raises ArchiveError with Fault::kNoZipArchive
// without one and Fault::kMultiVolume when it names a disk other than 0;
// `path` is the one the error carries.
EndRecord FindEndRecord(const ArchiveFile& file, uint64_t fileSize, const String& path);

// Reads the Zip64 records where the archive has them, checks the directory
// against the file's bounds and reads every header, then every entry's local
// header: each entry's local header and compressed data must lie before the
// directory and apart from every other entry's. Raises ArchiveError with
// Fault::kBadCentralDirectory on anything damaged (overlapping entries
// included), Fault::kMultiVolume when the Zip64 records name another disk. A damaged local header fails only
// its entry (its dataOffset stays 0).
CentralDirectory ReadCentralDirectory(const ArchiveFile& file, const EndRecord& end, const String& path);

}  // namespace archive
