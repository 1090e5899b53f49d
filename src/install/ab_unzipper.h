#pragma once
// The unzip component of the status window: opens one ZIP archive, unpacks
// the entries whose file names match a mask into the current directory, and
// releases the archive. It has no settings: it always works as the update
// relies on, with the component's defaults: no base directory, folders of
// entry names dropped, no password, existing files replaced without asking,
// failed entries passed over without a report, no progress, no log.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/text.h"
#include "archive/ab_exceptions.h"
#include "archive/file_ops.h"
#include "archive/zip_entry.h"

class TAbUnZipper {
 public:
  TAbUnZipper();
  ~TAbUnZipper();
  TAbUnZipper(const TAbUnZipper&) = delete;
  TAbUnZipper& operator=(const TAbUnZipper&) = delete;

  // Opens the archive at `fullPath` and reads its central directory. Raises
  // an EAbException when the file is missing, empty, unreadable, not named
  // ".zip", holds no end record, is one part of a multi-volume archive, or
  // has a damaged central directory; in the last case the file stays held
  // until CloseArchive or the component's end. Writes nothing.
  // With ArchiveSharing::kReadOnly others may only read the file while it
  // is open: every later read sees the bytes that were checked.
  void OpenArchive(const String& fullPath, install::ArchiveSharing sharing = install::ArchiveSharing::kReadAndWrite);

  // Unpacks every file entry whose last name component matches `mask`, in
  // central-directory order, each as that bare name in the current
  // directory. Entries that fail are passed over. Never raises. Every entry
  // is first decoded into a temporary file beside its target and flushed to
  // the disk; then the temporary files are moved over their targets one
  // after another. Temporary files that an earlier, killed unpacking left
  // are removed first.
  void ExtractFiles(const String& mask);

  // The disk space ExtractFiles(mask) needs at most beside the files that
  // are there: every temporary file stands on the disk at once, each taking
  // whole clusters of `clusterBytes`. Entries that fail before decoding
  // (encrypted, damaged local header) count nothing.
  uint64_t UnpackedSize(const String& mask, uint64_t clusterBytes = 4096) const;

  // The open archive file; nullptr when none is open.
  const install::ArchiveFile* Archive() const { return open_ ? archive_.get() : nullptr; }

  // Releases the archive file; writes nothing to it.
  void CloseArchive() noexcept;

  // The open archive's entries in central-directory order.
  int Count() const { return static_cast<int>(items_.size()); }
  const install::ZipEntry& Items(int index) const { return items_.at(static_cast<size_t>(index)); }

  // The file entries whose last name component matches `mask`, in
  // central-directory order.
  std::vector<const install::ZipEntry*> Selected(const String& mask) const;

 private:
  std::unique_ptr<install::ArchiveFile> archive_;
  bool open_ = false;
  std::vector<install::ZipEntry> items_;
};
