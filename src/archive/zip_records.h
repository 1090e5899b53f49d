#pragma once
// The ZIP records the update archive is read from and written as, laid out
// as PKWARE's APPNOTE gives them: signatures, fixed sizes and little-endian
// fields.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace archive::zip {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxCommentSize = 0xFFFF;

// Header fields that hold this value have their real value in Zip64 records.
constexpr uint16_t kZip64Marker16 = 0xFFFF;
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;

// Our own extra field of the central directory: the SHA-256 of the entry's
// file, so that an installed file can be told unchanged without fetching
// the entry. 'Q','X' as little-endian bytes; the data is the 32 hash bytes.
constexpr uint16_t kRecordedSha256ExtraId = 0x5851;
constexpr uint16_t kRecordedSha256Size = 32;

// General purpose flags.
constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagUtf8Name = 1u << 11;

// High byte of "version made by": the host system the entry was made on.
// Hosts that keep DOS attributes in the low byte of the external attributes:
// FAT, OS/2 HPFS, NTFS (10 in APPNOTE, 11 as Info-ZIP numbers it) and VFAT.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostOs2Hpfs = 6;
constexpr uint8_t kHostNtfs = 10;
constexpr uint8_t kHostNtfsInfoZip = 11;
constexpr uint8_t kHostVfat = 14;
constexpr uint8_t kHostOsx = 19;

// DOS attribute bits of the external attributes.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosHidden = 0x02;
constexpr uint32_t kDosSystem = 0x04;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosArchive = 0x20;

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Takes the little-endian fields of a record one after the other, each as
// wide as its type.
class FieldReader {
 public:
  explicit FieldReader(const uint8_t* at) : at_(at) {}

  template <class... Fields>
  FieldReader& Into(Fields&... fields) {
    (Take(fields), ...);
    return *this;
  }

 private:
  void Take(uint16_t& field) {
    field = Le16(at_);
    at_ += 2;
  }
  void Take(uint32_t& field) {
    field = Le32(at_);
    at_ += 4;
  }
  void Take(uint64_t& field) {
    field = Le64(at_);
    at_ += 8;
  }

  const uint8_t* at_;
};

// Puts the fields of a record one after the other, little-endian, each as
// wide as its type: the mirror of FieldReader.
class FieldWriter {
 public:
  explicit FieldWriter(uint8_t* at) : at_(at) {}

  template <class... Fields>
  FieldWriter& From(const Fields&... fields) {
    (Put(fields), ...);
    return *this;
  }

 private:
  template <class Field>
  void Put(Field field) {
    static_assert(std::is_unsigned_v<Field>);
    for (size_t i = 0; i < sizeof(Field); ++i) *at_++ = static_cast<uint8_t>(field >> (8 * i));
  }

  uint8_t* at_;
};

// Each record lists its fields once, in order, as `Fields(record)`; Read and
// Write both go through that list, and FieldsSize sums their widths so that a
// record's kSize is checked against its fields when it is compiled.
template <class R>
R ReadRecord(const uint8_t* bytes) {
  R r;
  std::apply([&](auto&... fields) { FieldReader(bytes).Into(fields...); }, R::Fields(r));
  return r;
}

template <class R>
void WriteRecord(const R& r, uint8_t* bytes) {
  std::apply([&](const auto&... fields) { FieldWriter(bytes).From(fields...); }, R::Fields(r));
}

template <class Tuple>
struct WireSize;
template <class... Fields>
struct WireSize<std::tuple<Fields&...>> {
  static constexpr size_t value = (sizeof(Fields) + ... + 0);
};

template <class R>
constexpr size_t FieldsSize() {
  return WireSize<decltype(R::Fields(std::declval<R&>()))>::value;
}

// The records follow, each with its fields named as in APPNOTE, a Read from
// the bytes of its fixed part (kSize of them, signature first) and a Write of
// them. Names, extra fields and comments follow the fixed part; the records
// give only their lengths.
template <uint32_t Signature, size_t Size>
struct Record {
  static constexpr uint32_t kSignature = Signature;
  static constexpr size_t kSize = Size;
  uint32_t signature = 0;

  bool HasSignature() const { return signature == kSignature; }
};

// The fields the end record and its Zip64 twin share, in this order; the
// Zip64 record has them wider.
template <class Disk, class Count, class Size>
struct DirectoryEndFields {
  Disk numberOfThisDisk = 0;
  Disk diskWhereCentralDirectoryStarts = 0;
  Count entriesOnThisDisk = 0;
  Count totalEntries = 0;
  Size centralDirectorySize = 0;
  Size centralDirectoryOffset = 0;

 protected:
  template <class Self>
  static auto SharedFields(Self& r) {
    return std::tie(r.numberOfThisDisk, r.diskWhereCentralDirectoryStarts, r.entriesOnThisDisk, r.totalEntries,
                    r.centralDirectorySize, r.centralDirectoryOffset);
  }
};

// End of central directory record; the archive comment follows.
struct EndOfCentralDirectory : Record<kEndRecordSignature, kEndRecordSize>,
                               DirectoryEndFields<uint16_t, uint16_t, uint32_t> {
  uint16_t commentLength = 0;

  template <class Self>
  static auto Fields(Self& r) {
    return std::tuple_cat(std::tie(r.signature), SharedFields(r), std::tie(r.commentLength));
  }
  static EndOfCentralDirectory Read(const uint8_t* bytes) { return ReadRecord<EndOfCentralDirectory>(bytes); }
  void Write(uint8_t* bytes) const { WriteRecord(*this, bytes); }
};
static_assert(FieldsSize<EndOfCentralDirectory>() == EndOfCentralDirectory::kSize);

// Zip64 end of central directory locator: stands right before the end record.
struct Zip64EndOfCentralDirectoryLocator : Record<kZip64LocatorSignature, kZip64LocatorSize> {
  uint32_t diskWithZip64EndRecord = 0;
  uint64_t zip64EndRecordOffset = 0;
  uint32_t totalNumberOfDisks = 0;

  template <class Self>
  static auto Fields(Self& r) {
    return std::tie(r.signature, r.diskWithZip64EndRecord, r.zip64EndRecordOffset, r.totalNumberOfDisks);
  }
  static Zip64EndOfCentralDirectoryLocator Read(const uint8_t* bytes) {
    return ReadRecord<Zip64EndOfCentralDirectoryLocator>(bytes);
  }
  void Write(uint8_t* bytes) const { WriteRecord(*this, bytes); }
};
static_assert(FieldsSize<Zip64EndOfCentralDirectoryLocator>() == Zip64EndOfCentralDirectoryLocator::kSize);

// Zip64 end of central directory record (version 1; a version 2 record's
// further fields are not read).
struct Zip64EndOfCentralDirectory : Record<kZip64EndRecordSignature, kZip64EndRecordSize>,
                                    DirectoryEndFields<uint32_t, uint64_t, uint64_t> {
  uint64_t recordSize = 0;  // of the record after this field
  uint16_t versionMadeBy = 0;
  uint16_t versionNeededToExtract = 0;

  // The recordSize of a version 1 record: all of it but the signature and
  // this field.
  static constexpr uint64_t kVersion1RecordSize = kSize - sizeof(uint32_t) - sizeof(uint64_t);

  template <class Self>
  static auto Fields(Self& r) {
    return std::tuple_cat(std::tie(r.signature, r.recordSize, r.versionMadeBy, r.versionNeededToExtract),
                          SharedFields(r));
  }
  static Zip64EndOfCentralDirectory Read(const uint8_t* bytes) { return ReadRecord<Zip64EndOfCentralDirectory>(bytes); }
  void Write(uint8_t* bytes) const { WriteRecord(*this, bytes); }
};
static_assert(FieldsSize<Zip64EndOfCentralDirectory>() == Zip64EndOfCentralDirectory::kSize);

// The fields the local and the central directory header share, in this order.
struct FileHeaderFields {
  uint16_t versionNeededToExtract = 0;
  uint16_t generalPurposeFlags = 0;
  uint16_t compressionMethod = 0;
  uint16_t lastModFileTime = 0;
  uint16_t lastModFileDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t fileNameLength = 0;
  uint16_t extraFieldLength = 0;

 protected:
  template <class Self>
  static auto SharedFields(Self& r) {
    return std::tie(r.versionNeededToExtract, r.generalPurposeFlags, r.compressionMethod, r.lastModFileTime,
                    r.lastModFileDate, r.crc32, r.compressedSize, r.uncompressedSize, r.fileNameLength,
                    r.extraFieldLength);
  }
};

// Central directory file header; name, extra field and comment follow.
struct CentralDirectoryHeader : Record<kCentralHeaderSignature, kCentralHeaderSize>, FileHeaderFields {
  uint16_t versionMadeBy = 0;  // before the shared fields
  uint16_t fileCommentLength = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalFileAttributes = 0;
  uint32_t externalFileAttributes = 0;
  uint32_t localHeaderOffset = 0;

  template <class Self>
  static auto Fields(Self& r) {
    return std::tuple_cat(std::tie(r.signature, r.versionMadeBy), SharedFields(r),
                          std::tie(r.fileCommentLength, r.diskNumberStart, r.internalFileAttributes,
                                   r.externalFileAttributes, r.localHeaderOffset));
  }
  static CentralDirectoryHeader Read(const uint8_t* bytes) { return ReadRecord<CentralDirectoryHeader>(bytes); }
  void Write(uint8_t* bytes) const { WriteRecord(*this, bytes); }
};
static_assert(FieldsSize<CentralDirectoryHeader>() == CentralDirectoryHeader::kSize);

// Local file header; name and extra field follow, then the entry's data.
struct LocalFileHeader : Record<kLocalHeaderSignature, kLocalHeaderSize>, FileHeaderFields {
  template <class Self>
  static auto Fields(Self& r) {
    return std::tuple_cat(std::tie(r.signature), SharedFields(r));
  }
  static LocalFileHeader Read(const uint8_t* bytes) { return ReadRecord<LocalFileHeader>(bytes); }
  void Write(uint8_t* bytes) const { WriteRecord(*this, bytes); }
};
static_assert(FieldsSize<LocalFileHeader>() == LocalFileHeader::kSize);

// The header of one block of an extra field; its data follows.
struct ExtraFieldHeader {
  static constexpr size_t kSize = 4;
  uint16_t headerId = 0;
  uint16_t dataSize = 0;

  template <class Self>
  static auto Fields(Self& r) {
    return std::tie(r.headerId, r.dataSize);
  }
  static ExtraFieldHeader Read(const uint8_t* bytes) { return ReadRecord<ExtraFieldHeader>(bytes); }
  void Write(uint8_t* bytes) const { WriteRecord(*this, bytes); }
};
static_assert(FieldsSize<ExtraFieldHeader>() == ExtraFieldHeader::kSize);

// Zip64 extended information extra field: 64-bit values for the header
// fields that hold the marker, in this order, and only for those.
struct Zip64ExtendedInformation {
  static constexpr uint16_t kHeaderId = kZip64ExtraId;
  uint64_t originalSize = 0;
  uint64_t compressedSize = 0;
  uint64_t relativeHeaderOffset = 0;

  // The header's values with those of the field put in for the marked ones;
  // nullopt when the field's data is too short for them.
  static std::optional<Zip64ExtendedInformation> Read(const uint8_t* data, size_t size,
                                                      const CentralDirectoryHeader& header) {
    Zip64ExtendedInformation r{header.uncompressedSize, header.compressedSize, header.localHeaderOffset};
    for (uint64_t* field : {&r.originalSize, &r.compressedSize, &r.relativeHeaderOffset}) {
      if (*field != kZip64Marker32) continue;
      if (size < 8) return std::nullopt;
      *field = Le64(data);
      data += 8;
      size -= 8;
    }
    return r;
  }

  // The field's data for a header: the values of the fields it marks, in the
  // order Read takes them (a local header has no offset field). Returns how
  // many bytes of `data` that is, at most kMaxDataSize.
  static constexpr size_t kMaxDataSize = 3 * sizeof(uint64_t);
  size_t Write(uint8_t* data, const CentralDirectoryHeader& header) const {
    return WriteMarked(data, header.uncompressedSize, header.compressedSize, header.localHeaderOffset);
  }
  size_t Write(uint8_t* data, const LocalFileHeader& header) const {
    return WriteMarked(data, header.uncompressedSize, header.compressedSize, 0);
  }

 private:
  size_t WriteMarked(uint8_t* data, uint32_t headerOriginalSize, uint32_t headerCompressedSize,
                     uint32_t headerOffset) const {
    const std::pair<uint32_t, uint64_t> fields[] = {
        {headerOriginalSize, originalSize}, {headerCompressedSize, compressedSize}, {headerOffset, relativeHeaderOffset}};
    size_t size = 0;
    for (const auto& [headerField, value] : fields) {
      if (headerField != kZip64Marker32) continue;
      FieldWriter(data + size).From(value);
      size += sizeof(value);
    }
    return size;
  }
};

}  // namespace archive::zip
