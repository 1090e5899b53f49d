#pragma once
// Writes an update archive as PKWARE's APPNOTE lays it out, streaming: each
// entry's local header, then its data as it is compressed, then the header
// written again with the CRC-32 and the sizes (no data descriptors, so every
// unzipper reads it). Zip64 records where a size or an offset needs them.
// The central directory records every file's SHA-256 (extra field 0x5851),
// so that a client can tell its unchanged files without fetching them; the
// local headers repeat it for unzippers that compare the two headers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "publish/compressors.h"
#include "publish/release_files.h"

namespace publish {

class ZipWriter {
 public:
  explicit ZipWriter(OutputFile& file);

  // Adds the file `input` as the entry `utf8Name`, reading it to its end.
  // `expectedSize` is the file's size before reading; a file that turns out
  // to have another size raises PublishFileError.
  void AddFile(const std::string& utf8Name, const FileStamp& stamp, uint64_t expectedSize, InputFile& input,
               Method method);

  // Called with the count of each piece of release bytes read, for progress.
  void OnRead(std::function<void(uint64_t)> onRead) { onRead_ = std::move(onRead); }

  // Gives the archive comment for the central directory's bytes.
  using CommentFor = std::function<std::string(const std::string& centralDirectory)>;

  // Writes the central directory and the end records, with the comment
  // `commentFor` gives for the directory as written (none without it); the
  // archive's size.
  uint64_t Finish(const CommentFor& commentFor = {});

 private:
  struct Entry {
    std::string name;
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;
    archive::Sha256Digest sha256{};
  };

  // An entry's local header with its name and extra field.
  static std::vector<uint8_t> LocalHeader(const Entry& e, bool zip64);
  void Put(const std::vector<uint8_t>& bytes);

  OutputFile& file_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::function<void(uint64_t)> onRead_;
};

}  // namespace publish
