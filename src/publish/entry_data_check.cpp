/*
 * Decodes one ZIP entry's data only to check it, never storing the output. EntrySource hands the
 * decoder at most compressedSize bytes, starting at the entry's data offset in the archive.
 * CountingSink folds every decoded byte into a count, a CRC-32 and a SHA-256, and throws as soon
 * as the count would pass the recorded uncompressed size. CheckEntryData picks the decoder and
 * runs it. It then turns exceptions, short output and a wrong CRC into kDamaged with a reason.
 */
#include "publish/entry_data_check.h"

#include <algorithm>
#include <memory>

#include "archive/codecs/crc32.h"
#include "archive/codecs/decoder.h"

namespace publish {

namespace {

class EntrySource : public codecs::ByteSource {
 public:
  EntrySource(const archive::ArchiveFile& archive, uint64_t offset, uint64_t size)
      : archive_(archive), at_(offset), left_(size) {}

  size_t Read(uint8_t* buffer, size_t capacity) override {
    // Capped by left_, so the decoder never reads past the entry's compressed data. A return of 0
    // is the decoder's end of input.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    if (want == 0) return 0;
    const size_t got = archive_.ReadAt(at_, buffer, want);
    // ReadAt giving nothing while bytes remain means the file is shorter than the entry claims.
    // Throwing DecodeError reports this as damaged data.
    if (got == 0) throw codecs::DecodeError("the archive ends inside the entry's data");
    at_ += got;
    left_ -= got;
    return got;
  }

 private:
  const archive::ArchiveFile& archive_;
  uint64_t at_;
  uint64_t left_;
};

// Stops at the first byte beyond the recorded size, as the updater's
// unpacking does, so that no entry decodes further than it claims.
class CountingSink : public codecs::ByteSink {
 public:
  explicit CountingSink(uint64_t expected) : expected_(expected) {}

  void Write(const uint8_t* data, size_t size) override {
    // Because written_ never exceeds expected_, the subtraction cannot wrap. With expected 100 and
    // written 90, a 20-byte write throws. overran_ is set before the throw so the caller can tell
    // this case from others.
    if (size > expected_ - written_) {
      overran_ = true;
      throw codecs::DecodeError("more data than the entry's size");
    }
    written_ += size;
    crc_ = codecs::Crc32(crc_, data, size);
    sha256_.Update(data, size);
  }
  uint64_t Written() const { return written_; }
  uint32_t Crc() const { return crc_; }
  bool Overran() const { return overran_; }
  archive::Sha256Digest Sha256() { return sha256_.Finish(); }

 private:
  archive::Sha256 sha256_;
  uint64_t expected_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
  bool overran_ = false;
};

}  // namespace

EntryDataCheck CheckEntryData(const archive::ArchiveFile& archive, const archive::ZipEntry& entry,
                              codecs::DecoderMemoryPool& memory) {
  // An encrypted entry, or one with data offset 0, is not decoded at all.
  if (archive::IsEncrypted(entry) || entry.dataOffset == 0) return {EntryData::kNotDecoded, {}};
  const std::unique_ptr<codecs::Decoder> decoder = codecs::MakeDecoder(entry.method);
  // MakeDecoder yields null for a method it has no decoder for.
  if (!decoder) return {EntryData::kNotDecoded, {}};
  EntrySource source(archive, entry.dataOffset, entry.compressedSize);
  CountingSink sink(entry.uncompressedSize);
  codecs::EntryParameters parameters;
  parameters.uncompressedSize = entry.uncompressedSize;
  parameters.generalPurposeFlags = entry.flags;
  parameters.memory = &memory;
  try {
    decoder->Decode(source, sink, parameters);
  } catch (const codecs::DecodeError& e) {
    // The overrun is checked first, because the exception it throws carries only the sink's text.
    if (sink.Overran()) return {EntryData::kDamaged, "its data decode to more than its recorded size"};
    return {EntryData::kDamaged, std::string("damaged data: ") + e.what()};
  } catch (const std::exception& e) {
    // A failed read, or more memory than an entry may have.
    return {EntryData::kDamaged, std::string("its data cannot be read: ") + e.what()};
  }
  // A decoder may end early without throwing; fewer bytes than recorded is damage too.
  if (sink.Written() != entry.uncompressedSize) {
    return {EntryData::kDamaged, "its data decode to fewer bytes than its recorded size"};
  }
  if (sink.Crc() != entry.crc32) return {EntryData::kDamaged, "its CRC-32 does not match the decoded data"};
  // The SHA-256 is finished only here, once, and only for a good entry.
  return {EntryData::kGood, {}, sink.Sha256()};
}

}  // namespace publish
