#include "archive/zip_archive.h"

#include "archive/central_directory.h"
#include "archive/entry_extractor.h"
#include "archive/entry_names.h"
#include "archive/file_ops.h"
#include "archive/wildcard.h"
#include "framework/text.h"

namespace archive {

namespace {

bool HasZipExtension(const String& path) {
  constexpr std::wstring_view kExtension = L".zip";
  return path.size() >= kExtension.size() &&
         EqualsAsciiNoCase(std::wstring_view(path).substr(path.size() - kExtension.size()), kExtension);
}

}  // namespace

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

void ZipArchive::Open(const String& fullPath, ArchiveSharing sharing) {
  Close();
  std::unique_ptr<ArchiveFile> file = ArchiveFile::Open(fullPath, sharing);
  try {
    const std::optional<uint64_t> size = file->Size();
    if (!size) throw ArchiveError(Fault::kReadError, fullPath);
    if (*size == 0) throw ArchiveError(Fault::kEmptyArchive, fullPath);
    if (!HasZipExtension(fullPath)) throw ArchiveError(Fault::kNoZipArchive, fullPath);
    const EndRecord end = FindEndRecord(*file, *size, fullPath);

    // From here the archive holds the file, also when its directory
    // turns out to be damaged.
    file_ = std::move(file);
    CentralDirectory directory = ReadCentralDirectory(*file_, end, fullPath);
    items_ = std::move(directory.entries);
    comment_ = end.comment;
    path_ = fullPath;
    directoryOffset_ = directory.offset;
    directorySize_ = directory.size;
    directoryExact_ = directory.exact;
    open_ = true;
  } catch (const FileError&) {
    throw ArchiveError(Fault::kReadError, fullPath);
  }
}

std::vector<const ZipEntry*> ZipArchive::Selected(const String& mask) const {
  std::vector<const ZipEntry*> selected;
  for (const ZipEntry& entry : items_) {
    if (MatchesMask(mask, TargetFileName(entry.name)) && !IsDirectoryEntry(entry)) {
      selected.push_back(&entry);
    }
  }
  return selected;
}

void ZipArchive::ExtractInto(const String& mask, const String& directory) {
  if (!open_) return;
  try {
    RemoveLeftoverTemporaryFiles(directory);
    struct Decoded {
      const ZipEntry* entry;
      std::unique_ptr<TemporaryFile> file;
    };
    // First every entry is decoded into its temporary file, on the disk and
    // closed: the slow part, which leaves the installation as it was.
    std::vector<Decoded> decoded;
    {
      // Shared by the entries, and given back before the files are placed.
      codecs::DecoderMemoryPool decoderMemory;
      for (const ZipEntry* entry : Selected(mask)) {
        std::unique_ptr<TemporaryFile> file =
            DecodeEntry(*file_, *entry, directory, TargetFileName(entry->name), decoderMemory);
        if (file) decoded.push_back({entry, std::move(file)});
      }
    }
    // Then the files take their targets' places one after another, in
    // central-directory order: of two entries with the same target, the later
    // one that succeeds is the one that stays.
    for (Decoded& d : decoded) {
      PlaceEntry(*d.file, *d.entry, JoinPath(directory, TargetFileName(d.entry->name)));
      d.file.reset();
    }
    SyncDirectory(directory);
  } catch (...) {
    // Only the opening reports failures.
  }
}

uint64_t ZipArchive::UnpackedSize(const String& mask, uint64_t clusterBytes) const {
  const uint64_t cluster = clusterBytes == 0 ? 1 : clusterBytes;
  uint64_t total = 0;
  for (const ZipEntry* entry : Selected(mask)) {
    if (IsEncrypted(*entry) || entry->dataOffset == 0) continue;
    const uint64_t clusters = entry->uncompressedSize / cluster + (entry->uncompressedSize % cluster != 0 ? 1 : 0);
    const uint64_t bytes = clusters * cluster;  // below 2^64: the size is divided first
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  }
  return total;
}

std::string ZipArchive::CentralDirectoryBytes() const {
  if (!open_) return {};
  // The directory lies inside the file, so its size is that of bytes that exist.
  std::string bytes(static_cast<size_t>(directorySize_), '\0');
  try {
    if (file_->ReadAt(directoryOffset_, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size()) {
      throw ArchiveError(Fault::kReadError, path_);
    }
  } catch (const FileError&) {
    throw ArchiveError(Fault::kReadError, path_);
  }
  return bytes;
}

void ZipArchive::Close() noexcept {
  file_.reset();
  items_.clear();
  comment_.clear();
  path_.clear();
  directoryOffset_ = 0;
  directorySize_ = 0;
  directoryExact_ = false;
  open_ = false;
}

}  // namespace archive
