#pragma once
// One ZIP archive, open for reading: its central directory's entries, the
// disk space their unpacking needs, and the unpacking of the entries whose
// file names match a mask into a directory. Folders of entry names are
// dropped, existing files replaced, failed entries passed over.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_error.h"
#include "archive/file_ops.h"
#include "archive/zip_entry.h"
#include "framework/text.h"

namespace archive {

class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive at `fullPath` and reads its central directory. Raises
  // ArchiveError when the file is missing, empty, unreadable, not named
  // ".zip", holds no end record, is one part of a multi-volume archive, or
  // has a damaged central directory; in the last case the file stays held
  // until Close or the object's end. Writes nothing.
  // With ArchiveSharing::kReadOnly others may only read the file while it
  // is open: every later read sees the bytes that were checked.
  void Open(const String& fullPath, ArchiveSharing sharing = ArchiveSharing::kReadAndWrite);

  // Unpacks every file entry whose last name component matches `mask`, in
  // central-directory order, each as that bare name in `directory`. Entries
  // that fail are passed over. Never raises. Every entry is first decoded
  // into a temporary file beside its target and flushed to the disk; then
  // the temporary files are moved over their targets one after another.
  // Temporary files that an earlier, killed unpacking left are removed
  // first.
  void ExtractInto(const String& mask, const String& directory);

  // The disk space ExtractInto(mask, ...) needs at most beside the files
  // that are there: every temporary file stands on the disk at once, each
  // taking whole clusters of `clusterBytes`. Entries that fail before
  // decoding (encrypted, damaged local header) count nothing.
  uint64_t UnpackedSize(const String& mask, uint64_t clusterBytes = 4096) const;

  // The open archive file; nullptr when none is open.
  const ArchiveFile* File() const { return open_ ? file_.get() : nullptr; }

  // Releases the archive file; writes nothing to it.
  void Close() noexcept;

  // The open archive's entries in central-directory order.
  int Count() const { return static_cast<int>(items_.size()); }
  const ZipEntry& Items(int index) const { return items_.at(static_cast<size_t>(index)); }

  // The file entries whose last name component matches `mask`, in
  // central-directory order.
  std::vector<const ZipEntry*> Selected(const String& mask) const;

  // The archive comment, as its bytes stand after the end record.
  const std::string& Comment() const { return comment_; }

  // The central directory as it lies in the file: from its first header up
  // to the end record (for Zip64, up to the Zip64 end record). A directory
  // signature is made over exactly these bytes.
  uint64_t CentralDirectoryOffset() const { return directoryOffset_; }
  uint64_t CentralDirectorySize() const { return directorySize_; }
  // Whether the headers read fill exactly those bytes: only then does a
  // signature over them vouch for every entry the archive gives.
  bool CentralDirectoryIsExact() const { return directoryExact_; }
  // Reads those bytes into memory; raises ArchiveError (Fault::kReadError)
  // when they cannot be read whole.
  std::string CentralDirectoryBytes() const;

 private:
  std::unique_ptr<ArchiveFile> file_;
  bool open_ = false;
  std::vector<ZipEntry> items_;
  std::string comment_;
  String path_;
  uint64_t directoryOffset_ = 0;
  uint64_t directorySize_ = 0;
  bool directoryExact_ = false;
};

}  // namespace archive
