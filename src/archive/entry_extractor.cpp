#include "archive/entry_extractor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archive/codecs/crc32.h"
#include "archive/codecs/decoder.h"

namespace archive {

namespace {

constexpr size_t kSinkBufferSize = 256 * 1024;

// The entry's compressed bytes, straight from the archive file.
class ArchiveDataSource : public codecs::ByteSource {
 public:
  ArchiveDataSource(const ArchiveFile& archive, uint64_t offset, uint64_t size)
      : archive_(archive), at_(offset), left_(size) {}

  size_t Read(uint8_t* buffer, size_t capacity) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    if (want == 0) return 0;
    const size_t got = archive_.ReadAt(at_, buffer, want);
    // The file was cut short after it was opened.
    if (got == 0) throw codecs::DecodeError("archive ends inside the entry's data");
    at_ += got;
    left_ -= got;
    return got;
  }

 private:
  const ArchiveFile& archive_;
  uint64_t at_;
  uint64_t left_;
};

// Counts and checksums (CRC-32) the decoded bytes on their way into the temporary
// file; small writes are gathered, large ones go straight through.
class TemporaryFileSink : public codecs::ByteSink {
 public:
  TemporaryFileSink(TemporaryFile& file, uint64_t expectedSize)
      : file_(file), expected_(expectedSize), buffer_(new uint8_t[kSinkBufferSize]) {}

  void Write(const uint8_t* data, size_t size) override {
    if (size > expected_ - written_) throw codecs::DecodeError("more data than the entry's size");
    written_ += size;
    crc_ = codecs::Crc32(crc_, data, size);
    if (size >= kSinkBufferSize) {
      Flush();
      file_.Write(data, size);
      return;
    }
    if (size > kSinkBufferSize - pending_) Flush();
    std::memcpy(buffer_.get() + pending_, data, size);
    pending_ += size;
  }

  void Flush() {
    if (pending_ == 0) return;
    file_.Write(buffer_.get(), pending_);
    pending_ = 0;
  }

  uint64_t Written() const { return written_; }
  uint32_t Crc() const { return crc_; }

 private:
  TemporaryFile& file_;
  uint64_t expected_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;  // uninitialised; only pending_ bytes are meaningful
  size_t pending_ = 0;
};

std::unique_ptr<TemporaryFile> Decode(const ArchiveFile& archive, const ZipEntry& entry, const String& directory,
                                      const String& targetName, codecs::DecoderMemoryPool& memory) {
  if (IsEncrypted(entry) || entry.dataOffset == 0) return nullptr;
  const std::unique_ptr<codecs::Decoder> decoder = codecs::MakeDecoder(entry.method);
  if (!decoder) return nullptr;
  // A target that may not be replaced costs no decoding; it is checked again
  // right before it is replaced.
  if (!TargetLock::Acquire(JoinPath(directory, targetName))) return nullptr;
  std::unique_ptr<TemporaryFile> temporary = TemporaryFile::Create(directory, targetName);
  if (!temporary) return nullptr;
  DecodeInto(archive, entry, *decoder, *temporary, memory);
  return temporary;
}

}  // namespace

Sha256Digest DecodeInto(const ArchiveFile& archive, const ZipEntry& entry, codecs::Decoder& decoder,
                        TemporaryFile& temporary, codecs::DecoderMemoryPool& memory) {
  ArchiveDataSource source(archive, entry.dataOffset, entry.compressedSize);
  TemporaryFileSink sink(temporary, entry.uncompressedSize);
  codecs::EntryParameters parameters;
  parameters.uncompressedSize = entry.uncompressedSize;
  parameters.generalPurposeFlags = entry.flags;
  parameters.memory = &memory;
  decoder.Decode(source, sink, parameters);
  sink.Flush();
  if (sink.Written() != entry.uncompressedSize || sink.Crc() != entry.crc32) {
    throw codecs::DecodeError("the decoded data do not match the entry's size and CRC-32");
  }
  temporary.SetLastWriteTime(entry.dosDate, entry.dosTime);
  temporary.SetArchiveAttribute(EntryAttributes(entry).archive);
  // On the disk before it may take the target's place: after a crash the
  // target is the old file or the complete new one.
  if (!temporary.FinishWriting()) throw FileError("the decoded file cannot be flushed");
  return temporary.WrittenSha256();
}

std::unique_ptr<TemporaryFile> DecodeEntry(const ArchiveFile& archive, const ZipEntry& entry,
                                           const String& directory, const String& targetName,
                                           codecs::DecoderMemoryPool& memory) {
  try {
    return Decode(archive, entry, directory, targetName, memory);
  } catch (...) {
    // Damaged data, a full disk, too little memory: the entry is passed over.
    return nullptr;
  }
}

bool PlaceEntry(TemporaryFile& decoded, const ZipEntry& entry, const String& target) {
  try {
    std::optional<TargetLock> lock = TargetLock::Acquire(target);
    if (!lock) return false;
    lock->Release();
    if (!decoded.ReplaceTarget(target)) return false;
    ApplyAttributes(target, EntryAttributes(entry));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace archive
