#include "publish/zip_writer.h"

#include <zlib.h>

#include "archive/zip_records.h"

namespace publish {

namespace zip = install::zip;

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kMax32 = 0xFFFFFFFEu;  // 0xFFFFFFFF itself marks a Zip64 value
constexpr uint16_t kVersionZip64 = 45;
// Made on a DOS/Windows host (external attributes are DOS bits), APPNOTE 6.3.
constexpr uint16_t kVersionMadeBy = (zip::kHostMsDos << 8) | 63;

class Bytes {
 public:
  Bytes& U16(uint32_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& U32(uint64_t v) { return U16(static_cast<uint32_t>(v & 0xFFFF)).U16(static_cast<uint32_t>((v >> 16) & 0xFFFF)); }
  Bytes& U64(uint64_t v) { return U32(v & 0xFFFFFFFFu).U32(v >> 32); }
  Bytes& Raw(const std::string& s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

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

  Bytes local;
  local.U32(zip::kLocalHeaderSignature).U16(entry.versionNeeded).U16(entry.flags).U16(entry.method);
  local.U16(entry.dosTime).U16(entry.dosDate).U32(0);
  if (zip64Local) {
    local.U32(zip::kZip64Marker32).U32(zip::kZip64Marker32).U16(static_cast<uint32_t>(utf8Name.size())).U16(20);
    local.Raw(utf8Name).U16(zip::kZip64ExtraId).U16(16).U64(0).U64(0);
  } else {
    local.U32(0).U32(0).U16(static_cast<uint32_t>(utf8Name.size())).U16(0).Raw(utf8Name);
  }
  Put(local.Get());

  uint64_t compressed = 0;
  const ByteOutput out = [&](const uint8_t* data, size_t size) {
    file_.Write(data, size);
    compressed += size;
  };
  std::vector<uint8_t> buffer(kReadChunk);
  uLong crc = crc32_z(0, nullptr, 0);
  uint64_t read = 0;
  for (;;) {
    const size_t got = input.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    crc = crc32_z(crc, buffer.data(), got);
    read += got;
    compressor->Compress(buffer.data(), got, out);
    if (onRead_) onRead_(got);
  }
  compressor->Finish(out);
  offset_ += compressed;
  if (read != expectedSize) throw PublishFileError("\"" + utf8Name + "\" changed while it was being archived");

  entry.crc32 = static_cast<uint32_t>(crc);
  entry.compressedSize = compressed;
  entry.uncompressedSize = read;
  Bytes sizes;
  sizes.U32(entry.crc32);
  if (zip64Local) {
    file_.WriteAt(entry.localHeaderOffset + 14, sizes.Get().data(), sizes.Get().size());
    Bytes extra;
    extra.U64(read).U64(compressed);
    file_.WriteAt(entry.localHeaderOffset + zip::kLocalHeaderSize + utf8Name.size() + 4, extra.Get().data(),
                  extra.Get().size());
  } else {
    if (compressed > kMax32 || read > kMax32) throw PublishFileError("\"" + utf8Name + "\" grew past 4 GiB while it was being archived");
    sizes.U32(compressed).U32(read);
    file_.WriteAt(entry.localHeaderOffset + 14, sizes.Get().data(), sizes.Get().size());
  }
  entries_.push_back(std::move(entry));
}

uint64_t ZipWriter::Finish() {
  const uint64_t directoryOffset = offset_;
  for (const Entry& e : entries_) {
    const bool bigUncompressed = e.uncompressedSize > kMax32;
    const bool bigCompressed = e.compressedSize > kMax32;
    const bool farOffset = e.localHeaderOffset > kMax32;
    Bytes extra;
    if (bigUncompressed) extra.U64(e.uncompressedSize);
    if (bigCompressed) extra.U64(e.compressedSize);
    if (farOffset) extra.U64(e.localHeaderOffset);
    const size_t extraSize = extra.Get().empty() ? 0 : extra.Get().size() + 4;
    uint16_t needed = e.versionNeeded;
    if (extraSize > 0 && needed < kVersionZip64) needed = kVersionZip64;

    Bytes h;
    h.U32(zip::kCentralHeaderSignature).U16(kVersionMadeBy).U16(needed).U16(e.flags).U16(e.method);
    h.U16(e.dosTime).U16(e.dosDate).U32(e.crc32);
    h.U32(bigCompressed ? zip::kZip64Marker32 : e.compressedSize);
    h.U32(bigUncompressed ? zip::kZip64Marker32 : e.uncompressedSize);
    h.U16(static_cast<uint32_t>(e.name.size())).U16(static_cast<uint32_t>(extraSize)).U16(0);
    h.U16(0).U16(0).U32(e.externalAttributes);
    h.U32(farOffset ? zip::kZip64Marker32 : e.localHeaderOffset);
    h.Raw(e.name);
    if (extraSize > 0) {
      h.U16(zip::kZip64ExtraId).U16(static_cast<uint32_t>(extra.Get().size()));
      Put(h.Get());
      Put(extra.Get());
    } else {
      Put(h.Get());
    }
  }
  const uint64_t directorySize = offset_ - directoryOffset;
  const uint64_t count = entries_.size();
  const bool zip64End = count >= zip::kZip64Marker16 || directorySize > kMax32 || directoryOffset > kMax32;
  if (zip64End) {
    const uint64_t zip64EndOffset = offset_;
    Bytes z;
    z.U32(zip::kZip64EndRecordSignature).U64(zip::kZip64EndRecordSize - 12).U16(kVersionMadeBy).U16(kVersionZip64);
    z.U32(0).U32(0).U64(count).U64(count).U64(directorySize).U64(directoryOffset);
    z.U32(zip::kZip64LocatorSignature).U32(0).U64(zip64EndOffset).U32(1);
    Put(z.Get());
  }
  Bytes end;
  const uint32_t count16 = count >= zip::kZip64Marker16 ? zip::kZip64Marker16 : static_cast<uint32_t>(count);
  end.U32(zip::kEndRecordSignature).U16(0).U16(0).U16(count16).U16(count16);
  end.U32(zip64End && directorySize > kMax32 ? zip::kZip64Marker32 : directorySize);
  end.U32(zip64End && directoryOffset > kMax32 ? zip::kZip64Marker32 : directoryOffset);
  end.U16(0);
  Put(end.Get());
  return offset_;
}

}  // namespace publish
