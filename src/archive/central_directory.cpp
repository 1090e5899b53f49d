#include "archive/central_directory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_error.h"
#include "archive/entry_names.h"
#include "archive/zip_records.h"

namespace archive {

namespace {

// Bytes of one region of the file, read front to back through a fixed buffer.
class RegionReader {
 public:
  RegionReader(const ArchiveFile& file, uint64_t begin, uint64_t end) : file_(file), at_(begin), end_(end) {}

  // false when the region ends first.
  bool Read(uint8_t* out, size_t size) {
    while (size > 0) {
      if (next_ == filled_ && !Refill()) return false;
      const size_t n = std::min(size, filled_ - next_);
      std::memcpy(out, buffer_.data() + next_, n);
      next_ += n;
      out += n;
      size -= n;
    }
    return true;
  }

  // The position in the file of the next byte Read would give.
  uint64_t Position() const { return at_ - filled_ + next_; }

  bool Skip(size_t size) {
    while (size > 0) {
      if (next_ == filled_ && !Refill()) return false;
      const size_t n = std::min(size, filled_ - next_);
      next_ += n;
      size -= n;
    }
    return true;
  }

 private:
  bool Refill() {
    if (at_ >= end_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), end_ - at_));
    filled_ = file_.ReadAt(at_, buffer_.data(), want);
    next_ = 0;
    at_ += filled_;
    return filled_ > 0;
  }

  const ArchiveFile& file_;
  uint64_t at_;
  uint64_t end_;
  std::array<uint8_t, 64 * 1024> buffer_{};
  size_t next_ = 0;
  size_t filled_ = 0;
};

struct DirectoryBounds {
  uint64_t entryCount = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;  // the directory ends at or before this position
};

bool ReadExactly(const ArchiveFile& file, uint64_t offset, uint8_t* buffer, size_t size) {
  return file.ReadAt(offset, buffer, size) == size;
}

DirectoryBounds ClassicBounds(const EndRecord& end) {
  return {end.record.totalEntries, end.record.centralDirectorySize, end.record.centralDirectoryOffset, end.position};
}

// The Zip64 end record, when a locator stands right before the end record.
// Its values stand for the end record's.
std::optional<DirectoryBounds> Zip64Bounds(const ArchiveFile& file, const EndRecord& end, const String& path) {
  using Locator = zip::Zip64EndOfCentralDirectoryLocator;
  using Zip64End = zip::Zip64EndOfCentralDirectory;
  if (end.position < Locator::kSize) return std::nullopt;
  const uint64_t locatorAt = end.position - Locator::kSize;
  std::array<uint8_t, Locator::kSize> locatorBytes{};
  if (!ReadExactly(file, locatorAt, locatorBytes.data(), locatorBytes.size())) return std::nullopt;
  const Locator locator = Locator::Read(locatorBytes.data());
  if (!locator.HasSignature()) return std::nullopt;
  if (locator.diskWithZip64EndRecord != 0 || locator.totalNumberOfDisks > 1) {
    throw ArchiveError(Fault::kMultiVolume, path);
  }

  const uint64_t recordAt = locator.zip64EndRecordOffset;
  std::array<uint8_t, Zip64End::kSize> recordBytes{};
  if (recordAt > locatorAt || locatorAt - recordAt < recordBytes.size() ||
      !ReadExactly(file, recordAt, recordBytes.data(), recordBytes.size())) {
    throw ArchiveError(Fault::kBadCentralDirectory, path);
  }
  const Zip64End record = Zip64End::Read(recordBytes.data());
  if (!record.HasSignature()) throw ArchiveError(Fault::kBadCentralDirectory, path);
  if (record.numberOfThisDisk != 0 || record.diskWhereCentralDirectoryStarts != 0 ||
      record.entriesOnThisDisk != record.totalEntries) {
    throw ArchiveError(Fault::kMultiVolume, path);
  }
  return DirectoryBounds{record.totalEntries, record.centralDirectorySize, record.centralDirectoryOffset, recordAt};
}

// Calls `take(headerId, data, size)` for each whole block of an extra
// field, in order; a block that runs past the field's end ends it.
template <class Take>
void ForEachExtraBlock(std::string_view extraField, Take take) {
  const auto* at = reinterpret_cast<const uint8_t*>(extraField.data());
  size_t left = extraField.size();
  while (left >= zip::ExtraFieldHeader::kSize) {
    const zip::ExtraFieldHeader block = zip::ExtraFieldHeader::Read(at);
    at += zip::ExtraFieldHeader::kSize;
    left -= zip::ExtraFieldHeader::kSize;
    if (left < block.dataSize) break;
    take(block.headerId, at, block.dataSize);
    at += block.dataSize;
    left -= block.dataSize;
  }
}

// The header's sizes and offset, with the 64-bit values of the Zip64
// extended information put in where the header holds the marker; nullopt when
// a marked value is missing.
std::optional<zip::Zip64ExtendedInformation> SizesAndOffset(const zip::CentralDirectoryHeader& header,
                                                            std::string_view extraField) {
  std::optional<std::optional<zip::Zip64ExtendedInformation>> fromField;
  ForEachExtraBlock(extraField, [&](uint16_t id, const uint8_t* data, size_t size) {
    if (id == zip::Zip64ExtendedInformation::kHeaderId && !fromField) {
      fromField = zip::Zip64ExtendedInformation::Read(data, size, header);
    }
  });
  if (fromField) return *fromField;
  // Without the field, only a header without markers is whole.
  return zip::Zip64ExtendedInformation::Read(nullptr, 0, header);
}

// The SHA-256 that update-publish recorded: exactly one field of exactly 32
// bytes. Anything else is no hash to trust, and no damage either.
std::optional<Sha256Digest> RecordedSha256(std::string_view extraField) {
  std::optional<Sha256Digest> hash;
  int fields = 0;
  ForEachExtraBlock(extraField, [&](uint16_t id, const uint8_t* data, size_t size) {
    if (id != zip::kRecordedSha256ExtraId) return;
    ++fields;
    if (size != zip::kRecordedSha256Size) return;
    hash.emplace();
    std::memcpy(hash->data(), data, hash->size());
  });
  if (fields != 1) return std::nullopt;
  return hash;
}

// One central-directory header; false when it is damaged.
bool ReadHeader(RegionReader& reader, ZipEntry& entry) {
  using Header = zip::CentralDirectoryHeader;
  std::array<uint8_t, Header::kSize> bytes{};
  if (!reader.Read(bytes.data(), bytes.size())) return false;
  const Header header = Header::Read(bytes.data());
  if (!header.HasSignature()) return false;
  entry.versionMadeBy = header.versionMadeBy;
  entry.flags = header.generalPurposeFlags;
  entry.method = header.compressionMethod;
  entry.dosTime = header.lastModFileTime;
  entry.dosDate = header.lastModFileDate;
  entry.crc32 = header.crc32;
  entry.externalAttributes = header.externalFileAttributes;

  entry.rawName.resize(header.fileNameLength);
  std::string extraField(header.extraFieldLength, '\0');
  if (!reader.Read(reinterpret_cast<uint8_t*>(entry.rawName.data()), entry.rawName.size()) ||
      !reader.Read(reinterpret_cast<uint8_t*>(extraField.data()), extraField.size()) ||
      !reader.Skip(header.fileCommentLength)) {
    return false;
  }
  const auto sizes = SizesAndOffset(header, extraField);
  if (!sizes) return false;
  entry.uncompressedSize = sizes->originalSize;
  entry.compressedSize = sizes->compressedSize;
  entry.localHeaderOffset = sizes->relativeHeaderOffset;
  entry.recordedSha256 = RecordedSha256(extraField);
  entry.name = DecodeEntryName(entry.rawName, entry.flags);
  return true;
}

// An entry's local header and data must lie before the directory.
bool FitsBefore(const ZipEntry& entry, uint64_t directoryOffset) {
  constexpr size_t kFixedPart = zip::LocalFileHeader::kSize;
  if (entry.localHeaderOffset > directoryOffset || directoryOffset - entry.localHeaderOffset < kFixedPart) {
    return false;
  }
  return entry.compressedSize <= directoryOffset - entry.localHeaderOffset - kFixedPart;
}

// The local headers of the entries, read in ascending offset order through
// a window, so that many small entries cost few reads.
class LocalHeaderReader {
 public:
  LocalHeaderReader(const ArchiveFile& file, uint64_t limit) : file_(file), limit_(limit) {}

  // The header at `offset`, which lies with its fixed part before the limit
  // and at or after the previous one asked for.
  const uint8_t* At(uint64_t offset) {
    if (offset < windowAt_ || offset + zip::LocalFileHeader::kSize > windowAt_ + filled_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(window_.size(), limit_ - offset));
      windowAt_ = offset;
      filled_ = file_.ReadAt(offset, window_.data(), want);
      if (filled_ < zip::LocalFileHeader::kSize) return nullptr;  // cut short after the opening began
    }
    return window_.data() + (offset - windowAt_);
  }

 private:
  const ArchiveFile& file_;
  uint64_t limit_;
  std::array<uint8_t, 16 * 1024> window_{};
  uint64_t windowAt_ = 0;
  size_t filled_ = 0;
};

// Reads the entry's local header, sets its data offset, and gives the end of
// its compressed data. A damaged header claims at least its fixed part and
// the compressed size.
uint64_t ReadLocalHeader(LocalHeaderReader& reader, ZipEntry& entry) {
  using Header = zip::LocalFileHeader;
  const uint8_t* bytes = reader.At(entry.localHeaderOffset);
  const uint64_t fixedEnd = entry.localHeaderOffset + Header::kSize;
  if (bytes == nullptr) return fixedEnd + entry.compressedSize;
  const Header header = Header::Read(bytes);
  if (!header.HasSignature()) return fixedEnd + entry.compressedSize;
  const uint64_t data = fixedEnd + header.fileNameLength + header.extraFieldLength;
  if ((header.generalPurposeFlags & zip::kFlagEncrypted) == 0) entry.dataOffset = data;
  return data + entry.compressedSize;
}

// Every entry's local header and data lie before the directory, each apart
// from the others: an archive whose entries share data would write it again
// and again. Sorted by offset, each entry must end before the next begins.
bool EntriesLieApart(const ArchiveFile& file, std::vector<ZipEntry>& entries, uint64_t directoryOffset) {
  std::vector<std::pair<uint64_t, size_t>> order(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order[i] = {entries[i].localHeaderOffset, i};
  std::sort(order.begin(), order.end());
  LocalHeaderReader reader(file, directoryOffset);
  uint64_t previousEnd = 0;
  for (const auto& [offset, index] : order) {
    if (offset < previousEnd) return false;
    previousEnd = ReadLocalHeader(reader, entries[index]);
    if (previousEnd > directoryOffset) return false;
  }
  return true;
}

}  // namespace

EndRecord FindEndRecord(const ArchiveFile& file, uint64_t fileSize, const String& path) {
  using Record = zip::EndOfCentralDirectory;
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, Record::kSize + zip::kMaxCommentSize));
  if (tailSize < Record::kSize) throw ArchiveError(Fault::kNoZipArchive, path);
  std::vector<uint8_t> tail(tailSize);
  const uint64_t tailAt = fileSize - tailSize;
  if (!ReadExactly(file, tailAt, tail.data(), tailSize)) throw ArchiveError(Fault::kReadError, path);

  // The record whose comment reaches exactly to the end of the file; failing
  // that, the last one whose comment fits (bytes were appended after it).
  size_t found = SIZE_MAX;
  size_t fitting = SIZE_MAX;
  for (size_t p = tailSize - Record::kSize + 1; p-- > 0;) {
    if (zip::Le32(tail.data() + p) != Record::kSignature) continue;
    const size_t end = p + Record::kSize + Record::Read(tail.data() + p).commentLength;
    if (end == tailSize) {
      found = p;
      break;
    }
    if (end < tailSize && fitting == SIZE_MAX) fitting = p;
  }
  if (found == SIZE_MAX) found = fitting;
  if (found == SIZE_MAX) throw ArchiveError(Fault::kNoZipArchive, path);

  EndRecord end{tailAt + found, Record::Read(tail.data() + found), {}};
  const auto* comment = reinterpret_cast<const char*>(tail.data() + found + Record::kSize);
  end.comment.assign(comment, std::min<size_t>(end.record.commentLength, tailSize - found - Record::kSize));
  const Record& r = end.record;
  // The Zip64 marker in a field leaves the check to the Zip64 end record.
  auto otherDisk = [](uint16_t disk) { return disk != 0 && disk != zip::kZip64Marker16; };
  if (otherDisk(r.numberOfThisDisk) || otherDisk(r.diskWhereCentralDirectoryStarts) ||
      (r.entriesOnThisDisk != r.totalEntries && r.entriesOnThisDisk != zip::kZip64Marker16 &&
       r.totalEntries != zip::kZip64Marker16)) {
    throw ArchiveError(Fault::kMultiVolume, path);
  }
  return end;
}

CentralDirectory ReadCentralDirectory(const ArchiveFile& file, const EndRecord& end, const String& path) {
  const DirectoryBounds bounds = Zip64Bounds(file, end, path).value_or(ClassicBounds(end));
  if (bounds.offset > bounds.limit || bounds.size > bounds.limit - bounds.offset ||
      bounds.entryCount > bounds.size / zip::CentralDirectoryHeader::kSize) {
    throw ArchiveError(Fault::kBadCentralDirectory, path);
  }
  CentralDirectory directory;
  directory.offset = bounds.offset;
  directory.size = bounds.limit - bounds.offset;
  directory.entries.reserve(static_cast<size_t>(std::min<uint64_t>(bounds.entryCount, 1u << 16)));
  RegionReader reader(file, bounds.offset, bounds.offset + bounds.size);
  for (uint64_t i = 0; i < bounds.entryCount; ++i) {
    ZipEntry entry;
    if (!ReadHeader(reader, entry) || !FitsBefore(entry, bounds.offset)) {
      throw ArchiveError(Fault::kBadCentralDirectory, path);
    }
    directory.entries.push_back(std::move(entry));
  }
  directory.exact = reader.Position() == bounds.offset + bounds.size && bounds.offset + bounds.size == bounds.limit;
  if (!EntriesLieApart(file, directory.entries, bounds.offset)) throw ArchiveError(Fault::kBadCentralDirectory, path);
  return directory;
}

}  // namespace archive
