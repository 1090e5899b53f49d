#pragma once
// The unzip component of the status window: opens one ZIP archive, unpacks
// the entries whose file names match a mask into the current directory, and
// releases the archive. It has no settings: it always works as the update
// relies on, with the component's defaults: no base directory, folders of
// entry names dropped, no password, existing files replaced without asking,
// failed entries passed over without a report, no progress, no log.
#include <cstdint>
#include <vector>

#include "archive/archive_error.h"
#include "archive/file_ops.h"
#include "archive/zip_archive.h"
#include "archive/zip_entry.h"
#include "framework/text.h"

class TAbUnZipper {
 public:
  // Opens the archive as archive::ZipArchive::Open does, raising the same
  // archive::ArchiveError.
  void OpenArchive(const String& fullPath, archive::ArchiveSharing sharing = archive::ArchiveSharing::kReadAndWrite) {
    archive_.Open(fullPath, sharing);
  }

  // Unpacks every file entry whose last name component matches `mask` into
  // the current directory, as archive::ZipArchive::ExtractInto does. Never
  // raises.
  void ExtractFiles(const String& mask);

  // The disk space ExtractFiles(mask) needs at most beside the files that
  // are there (archive::ZipArchive::UnpackedSize).
  uint64_t UnpackedSize(const String& mask, uint64_t clusterBytes = 4096) const {
    return archive_.UnpackedSize(mask, clusterBytes);
  }

  // The open archive file; nullptr when none is open.
  const archive::ArchiveFile* Archive() const { return archive_.File(); }

  // Releases the archive file; writes nothing to it.
  void CloseArchive() noexcept { archive_.Close(); }

  // The open archive's entries in central-directory order.
  int Count() const { return archive_.Count(); }
  const archive::ZipEntry& Items(int index) const { return archive_.Items(index); }

  // The file entries whose last name component matches `mask`, in
  // central-directory order.
  std::vector<const archive::ZipEntry*> Selected(const String& mask) const { return archive_.Selected(mask); }

 private:
  archive::ZipArchive archive_;
};
