#include "publish/zip_writer.h"

#include <zlib.h>

#include "archive/zip_records.h"

namespace publish {

namespace zip = archive::zip;

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kMax32 = 0xFFFFFFFEu;  // 0xFFFFFFFF itself marks a Zip64 value
constexpr uint16_t kVersionZip64 = 45;
// Made on a DOS/Windows host (external attributes are DOS bits), APPNOTE 6.3.
constexpr uint16_t kVersionMadeBy = (zip::kHostMsDos << 8) | 63;

// The bytes of an archive's records, names and extra fields, in order.
class Bytes {
 public:
  template <class Record>
  Bytes& Put(const Record& record) {
    const size_t at = out_.size();
    out_.resize(at + Record::kSize);
    record.Write(out_.data() + at);
    return *this;
  }
  Bytes& Raw(const uint8_t* data, size_t size) {
    out_.insert(out_.end(), data, data + size);
    return *this;
  }
  Bytes& Raw(const std::string& s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

template <class Record>
Record NewRecord() {
  Record r;
  r.signature = Record::kSignature;
  return r;
}

// Appends a Zip64 extended information field when `values` holds any value
// for the fields `header` marks; its size, header included (0 for none).
template <class Header>
size_t PutZip64Extra(Bytes& out, const Header& header, const zip::Zip64ExtendedInformation& values) {
  uint8_t data[zip::Zip64ExtendedInformation::kMaxDataSize];
  const size_t size = values.Write(data, header);
  if (size == 0) return 0;
  zip::ExtraFieldHeader extra;
  extra.headerId = zip::Zip64ExtendedInformation::kHeaderId;
  extra.dataSize = static_cast<uint16_t>(size);
  out.Put(extra).Raw(data, size);
  return zip::ExtraFieldHeader::kSize + size;
}

// Appends the entry's SHA-256 as the extra field clients read it from.
void PutRecordedSha256(Bytes& out, const archive::Sha256Digest& sha256) {
  zip::ExtraFieldHeader extra;
  extra.headerId = zip::kRecordedSha256ExtraId;
  extra.dataSize = zip::kRecordedSha256Size;
  out.Put(extra).Raw(sha256.data(), sha256.size());
}

bool IsAscii(const std::string& s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

// Worst case of compressed data for `size` input bytes, so that the local
// header can reserve its Zip64 sizes before the data is written.
uint64_t CompressedBound(uint64_t size) { return size + size / 16 + 64 * 1024; }

}  // namespace

ZipWriter::ZipWriter(OutputFile& file) : file_(file) {}

void ZipWriter::Put(const std::vector<uint8_t>& bytes) {
  file_.Write(bytes.data(), bytes.size());
  offset_ += bytes.size();
}

std::vector<uint8_t> ZipWriter::LocalHeader(const Entry& e, bool zip64) {
  auto h = NewRecord<zip::LocalFileHeader>();
  h.versionNeededToExtract = e.versionNeeded;
  h.generalPurposeFlags = e.flags;
  h.compressionMethod = e.method;
  h.lastModFileTime = e.dosTime;
  h.lastModFileDate = e.dosDate;
  h.crc32 = e.crc32;
  h.fileNameLength = static_cast<uint16_t>(e.name.size());
  // A Zip64 header keeps room for both sizes from the start: the data is
  // written before its sizes are known.
  h.compressedSize = zip64 ? zip::kZip64Marker32 : static_cast<uint32_t>(e.compressedSize);
  h.uncompressedSize = zip64 ? zip::kZip64Marker32 : static_cast<uint32_t>(e.uncompressedSize);
  Bytes extra;
  const zip::Zip64ExtendedInformation sizes{e.uncompressedSize, e.compressedSize, 0};
  PutZip64Extra(extra, h, sizes);
  // The hash again, only so that Info-ZIP's unzip reads the entry's UTF-8
  // name alike in both headers: it reads it so only where a header has an
  // extra field, and warns when the two names then differ. Clients read the
  // central directory's hash alone. Before the data is written its place is
  // held by zeros.
  PutRecordedSha256(extra, e.sha256);
  h.extraFieldLength = static_cast<uint16_t>(extra.Get().size());
  Bytes out;
  out.Put(h).Raw(e.name).Raw(extra.Get().data(), extra.Get().size());
  return out.Get();
}

void ZipWriter::AddFile(const std::string& utf8Name, const FileStamp& stamp, uint64_t expectedSize, InputFile& input,
                        Method method) {
  const std::unique_ptr<Compressor> compressor = MakeCompressor(method);
  Entry entry;
  entry.name = utf8Name;
  entry.method = compressor->ZipMethod();
  entry.flags = compressor->Flags();
  if (!IsAscii(utf8Name)) entry.flags |= zip::kFlagUtf8Name;
  entry.versionNeeded = compressor->VersionNeeded();
  entry.dosDate = stamp.dosDate;
  entry.dosTime = stamp.dosTime;
  entry.externalAttributes = stamp.readOnly ? zip::kDosReadOnly : 0;
  entry.localHeaderOffset = offset_;
  const bool zip64Local = CompressedBound(expectedSize) > kMax32;
  if (zip64Local && entry.versionNeeded < kVersionZip64) entry.versionNeeded = kVersionZip64;
  Put(LocalHeader(entry, zip64Local));

  uint64_t compressed = 0;
  const ByteOutput out = [&](const uint8_t* data, size_t size) {
    file_.Write(data, size);
    compressed += size;
  };
  std::vector<uint8_t> buffer(kReadChunk);
  uLong crc = crc32_z(0, nullptr, 0);
  archive::Sha256 sha256;
  uint64_t read = 0;
  for (;;) {
    const size_t got = input.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    crc = crc32_z(crc, buffer.data(), got);
    sha256.Update(buffer.data(), got);
    read += got;
    compressor->Compress(buffer.data(), got, out);
    if (onRead_) onRead_(got);
  }
  compressor->Finish(out);
  offset_ += compressed;
  if (read != expectedSize) throw PublishFileError("\"" + utf8Name + "\" changed while it was being archived");
  if (!zip64Local && (compressed > kMax32 || read > kMax32)) {
    throw PublishFileError("\"" + utf8Name + "\" grew past 4 GiB while it was being archived");
  }

  entry.crc32 = static_cast<uint32_t>(crc);
  entry.sha256 = sha256.Finish();
  entry.compressedSize = compressed;
  entry.uncompressedSize = read;
  // The same header again, now with the CRC-32 and the sizes.
  const std::vector<uint8_t> header = LocalHeader(entry, zip64Local);
  file_.WriteAt(entry.localHeaderOffset, header.data(), header.size());
  entries_.push_back(std::move(entry));
}

uint64_t ZipWriter::Finish(const CommentFor& commentFor) {
  const uint64_t directoryOffset = offset_;
  Bytes directory;
  for (const Entry& e : entries_) {
    auto h = NewRecord<zip::CentralDirectoryHeader>();
    h.versionMadeBy = kVersionMadeBy;
    h.generalPurposeFlags = e.flags;
    h.compressionMethod = e.method;
    h.lastModFileTime = e.dosTime;
    h.lastModFileDate = e.dosDate;
    h.crc32 = e.crc32;
    h.compressedSize = e.compressedSize > kMax32 ? zip::kZip64Marker32 : static_cast<uint32_t>(e.compressedSize);
    h.uncompressedSize = e.uncompressedSize > kMax32 ? zip::kZip64Marker32 : static_cast<uint32_t>(e.uncompressedSize);
    h.localHeaderOffset =
        e.localHeaderOffset > kMax32 ? zip::kZip64Marker32 : static_cast<uint32_t>(e.localHeaderOffset);
    h.fileNameLength = static_cast<uint16_t>(e.name.size());
    h.externalFileAttributes = e.externalAttributes;
    Bytes extra;
    const zip::Zip64ExtendedInformation values{e.uncompressedSize, e.compressedSize, e.localHeaderOffset};
    const size_t zip64Extra = PutZip64Extra(extra, h, values);
    h.versionNeededToExtract = e.versionNeeded;
    if (zip64Extra > 0 && h.versionNeededToExtract < kVersionZip64) h.versionNeededToExtract = kVersionZip64;
    PutRecordedSha256(extra, e.sha256);
    h.extraFieldLength = static_cast<uint16_t>(extra.Get().size());
    directory.Put(h).Raw(e.name).Raw(extra.Get().data(), extra.Get().size());
  }
  Put(directory.Get());
  const uint64_t directorySize = offset_ - directoryOffset;
  const uint64_t count = entries_.size();
  const bool zip64End = count >= zip::kZip64Marker16 || directorySize > kMax32 || directoryOffset > kMax32;
  Bytes out;
  if (zip64End) {
    auto end64 = NewRecord<zip::Zip64EndOfCentralDirectory>();
    end64.recordSize = zip::Zip64EndOfCentralDirectory::kVersion1RecordSize;
    end64.versionMadeBy = kVersionMadeBy;
    end64.versionNeededToExtract = kVersionZip64;
    end64.entriesOnThisDisk = count;
    end64.totalEntries = count;
    end64.centralDirectorySize = directorySize;
    end64.centralDirectoryOffset = directoryOffset;
    auto locator = NewRecord<zip::Zip64EndOfCentralDirectoryLocator>();
    locator.zip64EndRecordOffset = offset_;
    locator.totalNumberOfDisks = 1;
    out.Put(end64).Put(locator);
  }
  auto end = NewRecord<zip::EndOfCentralDirectory>();
  const uint16_t count16 = count >= zip::kZip64Marker16 ? zip::kZip64Marker16 : static_cast<uint16_t>(count);
  end.entriesOnThisDisk = count16;
  end.totalEntries = count16;
  end.centralDirectorySize =
      zip64End && directorySize > kMax32 ? zip::kZip64Marker32 : static_cast<uint32_t>(directorySize);
  end.centralDirectoryOffset =
      zip64End && directoryOffset > kMax32 ? zip::kZip64Marker32 : static_cast<uint32_t>(directoryOffset);
  const std::vector<uint8_t>& written = directory.Get();
  const std::string comment = commentFor ? commentFor(std::string(written.begin(), written.end())) : std::string();
  if (comment.size() > zip::kMaxCommentSize) throw PublishFileError("the archive comment is too long");
  end.commentLength = static_cast<uint16_t>(comment.size());
  Put(out.Put(end).Raw(comment).Get());
  return offset_;
}

}  // namespace publish
