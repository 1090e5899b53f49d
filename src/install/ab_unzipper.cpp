#include "install/ab_unzipper.h"

#include "framework/sysutils.h"
#include "framework/text.h"
#include "archive/central_directory.h"
#include "archive/entry_extractor.h"
#include "archive/entry_names.h"
#include "archive/file_ops.h"
#include "archive/wildcard.h"

namespace {

bool HasZipExtension(const String& path) {
  constexpr std::wstring_view kExtension = L".zip";
  return path.size() >= kExtension.size() &&
         EqualsAsciiNoCase(std::wstring_view(path).substr(path.size() - kExtension.size()), kExtension);
}

}  // namespace

TAbUnZipper::TAbUnZipper() = default;
TAbUnZipper::~TAbUnZipper() = default;

void TAbUnZipper::OpenArchive(const String& fullPath, install::ArchiveSharing sharing) {
  CloseArchive();
  bool missing = false;
  std::unique_ptr<install::ArchiveFile> file = install::ArchiveFile::Open(fullPath, missing, sharing);
  if (!file) {
    if (missing) throw EAbFileNotFound(fullPath);
    throw EAbReadError(fullPath);
  }
  try {
    const std::optional<uint64_t> size = file->Size();
    if (!size) throw EAbReadError(fullPath);
    if (*size == 0) throw EAbEmptyArchive(fullPath);
    if (!HasZipExtension(fullPath)) throw EAbNoZipArchive(fullPath);
    const install::EndRecord end = install::FindEndRecord(*file, *size, fullPath);

    // From here the component holds the file, also when its directory
    // turns out to be damaged.
    archive_ = std::move(file);
    install::CentralDirectory directory = install::ReadCentralDirectory(*archive_, end, fullPath);
    items_ = std::move(directory.entries);
    open_ = true;
  } catch (const install::FileError&) {
    throw EAbReadError(fullPath);
  }
}

std::vector<const install::ZipEntry*> TAbUnZipper::Selected(const String& mask) const {
  std::vector<const install::ZipEntry*> selected;
  for (const install::ZipEntry& entry : items_) {
    if (install::MatchesMask(mask, install::TargetFileName(entry.name)) && !install::IsDirectoryEntry(entry)) {
      selected.push_back(&entry);
    }
  }
  return selected;
}

void TAbUnZipper::ExtractFiles(const String& mask) {
  if (!open_) return;
  try {
    const String directory = GetCurrentDir();
    install::RemoveLeftoverTemporaryFiles(directory);
    struct Decoded {
      const install::ZipEntry* entry;
      std::unique_ptr<install::TemporaryFile> file;
    };
    // First every entry is decoded into its temporary file, on the disk and
    // closed: the slow part, which leaves the installation as it was.
    std::vector<Decoded> decoded;
    {
      // Shared by the entries, and given back before the files are placed.
      codecs::DecoderMemoryPool decoderMemory;
      for (const install::ZipEntry* entry : Selected(mask)) {
        std::unique_ptr<install::TemporaryFile> file =
            install::DecodeEntry(*archive_, *entry, directory, install::TargetFileName(entry->name), decoderMemory);
        if (file) decoded.push_back({entry, std::move(file)});
      }
    }
    // Then the files take their targets' places one after another, in
    // central-directory order: of two entries with the same target, the later
    // one that succeeds is the one that stays.
    for (Decoded& d : decoded) {
      install::PlaceEntry(*d.file, *d.entry, install::JoinPath(directory, install::TargetFileName(d.entry->name)));
      d.file.reset();
    }
    install::SyncDirectory(directory);
  } catch (...) {
    // Only the opening reports failures.
  }
}

uint64_t TAbUnZipper::UnpackedSize(const String& mask, uint64_t clusterBytes) const {
  const uint64_t cluster = clusterBytes == 0 ? 1 : clusterBytes;
  uint64_t total = 0;
  for (const install::ZipEntry* entry : Selected(mask)) {
    if (install::IsEncrypted(*entry) || entry->dataOffset == 0) continue;
    const uint64_t clusters = entry->uncompressedSize / cluster + (entry->uncompressedSize % cluster != 0 ? 1 : 0);
    const uint64_t bytes = clusters * cluster;  // below 2^64: the size is divided first
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  }
  return total;
}

void TAbUnZipper::CloseArchive() noexcept {
  archive_.reset();
  items_.clear();
  open_ = false;
}
