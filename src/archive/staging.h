#pragma once
// Staging an update: every entry that will be written is decoded into a
// temporary file in the installation folder's working folder (one rename
// away from its target), checked and flushed, while the installation stays
// as it is and the host application may still run.
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "archive/file_ops.h"
#include "archive/sha256.h"
#include "archive/zip_entry.h"
#include "framework/text.h"

namespace archive {

// Why staging failed.
enum class StagingFault {
  kNoArchive,             // no archive is open to stage from
  kFolderInTargetsPlace,  // a folder stands in a target's place
  kDamagedLocalHeader,    // an entry's local header cannot be read
  kNoTemporaryFile,       // no temporary file can be created beside a target
  kTooLittleMemory,       // the memory to decode an entry cannot be had
  kDamagedData,           // an entry's data does not decode to its size and CRC-32
  kFileFailed,            // the archive cannot be read, or a temporary file written (a full disk)
};

// Staging failed; the files staged so far are removed.
class StagingError : public std::exception {
 public:
  explicit StagingError(StagingFault fault) : fault_(fault) {}
  StagingFault fault() const { return fault_; }
  // The fault's name, as in the enum.
  const char* what() const noexcept override;

 private:
  StagingFault fault_;
};

// One decoded entry waiting in the working folder, one rename from its target.
struct StagedFile {
  String targetName;                         // the bare name in the installation folder
  std::unique_ptr<TemporaryFile> temporary;  // removed unless it takes the target's place
  String bucket;                             // its bucket, relative to the folder (BucketPath)
  bool hadTarget = false;                    // a file stood at the target when it was staged
  FileAttributes attributes;                 // given to the target once it is placed
  uint64_t size = 0;                         // the decoded bytes: their length and SHA-256
  Sha256Digest sha256{};
  bool ownExecutable = false;  // a new updater for the updater's own executable
};

// The decoded entries of one archive in central-directory order, at most one
// per target (the later entry of two with the same target). Destroying it
// removes every temporary file that has not taken its target's place, and
// the buckets and the working folder where they are empty then (a commit
// leaves them, with the backups, to RemoveLeftoverTemporaryFiles).
struct StagedUpdate {
  StagedUpdate() = default;
  StagedUpdate(const StagedUpdate&) = delete;
  StagedUpdate& operator=(const StagedUpdate&) = delete;
  ~StagedUpdate();

  String directory;
  std::vector<String> buckets;  // the buckets staging made, relative to `directory`
  std::vector<StagedFile> files;
};

// Whether the file at a path is an updater that may take the updater's own
// executable's place.
using UpdaterCheck = std::function<bool(const String& path)>;

// Stages `entries` (file entries in central-directory order) of `archive`
// into the working folder of `directory`, in buckets of at most
// kBucketFiles files. Passed over, as ever: entries without a target of their
// own (device names, the folder itself), encrypted entries, methods that are
// not decoded, the updater's own executable `ownExecutable` (by its path or
// by the file itself) unless `isUpdater` passes its decoded bytes, names
// beginning "~qx" (the updater's working files and their short names), and
// targets that stay (read-only, hidden, system, unwritable). A new updater
// is staged under the own executable's name. A target that a running
// program holds is staged: it is met when it is replaced. Throws
// StagingError, with nothing left behind.
std::unique_ptr<StagedUpdate> StageEntries(const ArchiveFile& archive, const std::vector<const ZipEntry*>& entries,
                                           const String& directory, const String& ownExecutable,
                                           const UpdaterCheck& isUpdater = {});

}  // namespace archive
