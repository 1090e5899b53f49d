/*
 * Finds the central directory by reading the end record from the fetched tail and, when any
 * classic field holds its Zip64 marker, following the Zip64 locator and Zip64 end record down to
 * it. A record is read only when it lies at or above `have`; otherwise its own offset is returned,
 * so the caller fetches down to it and asks again. Every offset must lie at or below the record
 * naming it, and archive or file errors become nullopt.
 */
#include "differential/directory_start.h"

#include <array>

#include "archive/archive_error.h"
#include "archive/central_directory.h"
#include "archive/zip_records.h"

namespace differential {

namespace {

template <class Record>
std::optional<Record> ReadRecordAt(const archive::ArchiveFile& file, uint64_t offset) {
  std::array<uint8_t, Record::kSize> bytes{};
  if (file.ReadAt(offset, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  const Record record = Record::Read(bytes.data());
  if (!record.HasSignature()) return std::nullopt;
  return record;
}

}  // namespace

std::optional<uint64_t> DirectoryStart(const archive::ArchiveFile& file, uint64_t length, uint64_t have,
                                       const String& path) {
  try {
    const archive::EndRecord end = archive::FindEndRecord(file, length, path);
    // An end record below `have` lies among bytes never fetched, so nothing it says is used.
    if (end.position < have) return std::nullopt;
    const archive::zip::EndOfCentralDirectory& record = end.record;
    const bool zip64 = record.centralDirectoryOffset == archive::zip::kZip64Marker32 ||
                       record.centralDirectorySize == archive::zip::kZip64Marker32 ||
                       record.totalEntries == archive::zip::kZip64Marker16;
    if (!zip64) {
      if (record.centralDirectoryOffset > end.position) return std::nullopt;
      return record.centralDirectoryOffset;
    }

    using Locator = archive::zip::Zip64EndOfCentralDirectoryLocator;
    if (end.position < Locator::kSize) return std::nullopt;
    const uint64_t locatorAt = end.position - Locator::kSize;
    // Example: end record at 1000 and have 990: the 20-byte locator at 980 is below have, so 980
    // is returned and the fetched tail must grow first.
    if (locatorAt < have) return locatorAt;
    const std::optional<Locator> locator = ReadRecordAt<Locator>(file, locatorAt);
    if (!locator || locator->zip64EndRecordOffset > locatorAt) return std::nullopt;
    const uint64_t zip64EndAt = locator->zip64EndRecordOffset;
    if (zip64EndAt < have) return zip64EndAt;
    const auto zip64End = ReadRecordAt<archive::zip::Zip64EndOfCentralDirectory>(file, zip64EndAt);
    if (!zip64End || zip64End->centralDirectoryOffset > zip64EndAt) return std::nullopt;
    return zip64End->centralDirectoryOffset;
  } catch (const archive::ArchiveError&) {
    return std::nullopt;
  } catch (const archive::FileError&) {
    return std::nullopt;
  }
}

}  // namespace differential
