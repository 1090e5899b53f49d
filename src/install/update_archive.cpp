#include "install/update_archive.h"

#include "archive/commit.h"
#include "archive/file_ops.h"
#include "framework/classes.h"
#include "framework/sysutils.h"
#include "install/update_lock.h"
#include "install/updater_check.h"

String UpdateArchivePath() { return archive::JoinPath(GetCurrentDir(), L"update.zip"); }

void UnpackUpdateArchive(TAbUnZipper& unzipper) {
  const String directory = GetCurrentDir();
  RecoverInstallation(directory);
  unzipper.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
  std::unique_ptr<archive::StagedUpdate> staged;
  try {
    staged = StageUpdateArchive(unzipper, directory);
  } catch (...) {
    unzipper.CloseArchive();
    throw;
  }
  unzipper.CloseArchive();
  CommitUpdate(*staged);
  staged.reset();
  RemoveCommitLeftovers();
}

void CheckRoomToUnpack(const TAbUnZipper& unzipper, const String& folder) {
  const String directory = folder.empty() ? GetCurrentDir() : folder;
  archive::RemoveLeftoverTemporaryFiles(directory);
  const std::optional<uint64_t> free = DiskFreeBytes(directory);
  if (!free) return;
  const uint64_t needed = unzipper.UnpackedSize(L"*", archive::ClusterBytes(directory).value_or(4096));
  if (*free < kUnpackFloorBytes || needed > *free - kUnpackFloorBytes) {
    throw archive::ArchiveError(archive::Fault::kNotEnoughSpace, directory);
  }
}

void RecoverInstallation(const String& directory) {
  if (archive::FinishInterruptedCommit(directory, ModuleFileName(), IsUpdaterOfOurs) == archive::Recovery::kUnfinished) {
    throw archive::CommitError(archive::CommitFault::kNotRestored, false);
  }
  archive::RemoveLeftoverTemporaryFiles(directory);
}

void RecoverIfNoOtherUpdater() {
  try {
    const String directory = GetCurrentDir();
    // Released at once: the download stage takes the lock again, so that a
    // second updater fails where it always failed.
    const std::unique_ptr<install::UpdateLock> lock = install::UpdateLock::Acquire(directory);
    RecoverInstallation(directory);
  } catch (...) {
    // Another updater works here (and recovers itself), or the journal
    // stays for a later run; the download stage tries again.
  }
}

std::unique_ptr<archive::StagedUpdate> StageUpdateArchive(const TAbUnZipper& unzipper, const String& directory) {
  const archive::ArchiveFile* archive = unzipper.Archive();
  if (archive == nullptr) throw archive::StagingError(archive::StagingFault::kNoArchive);
  return archive::StageEntries(*archive, unzipper.Selected(L"*"), directory, ModuleFileName(), IsUpdaterOfOurs);
}

void CommitUpdate(archive::StagedUpdate& staged) { archive::CommitStaged(staged); }

void PrepareCommit(archive::StagedUpdate& staged) {
  try {
    archive::HoldStagedFiles(staged);
  } catch (...) {
    // The commit checks every file itself.
  }
}

void RemoveCommitLeftovers() {
  try {
    archive::RemoveLeftoverTemporaryFiles(GetCurrentDir());
  } catch (...) {
    // Left to the next run's clean-up.
  }
}

std::unique_ptr<TFileStream> CreateUpdateArchive() {
  const String path = UpdateArchivePath();
  if (!archive::DeleteFileAt(path)) throw EStreamError(L"Datei " + path + L" kann nicht erstellt werden");
  return std::make_unique<TFileStream>(path, fmCreate | fmExclusive | fmShareDenyNone);
}

void EmptyUpdateArchive() {
  try {
    CreateUpdateArchive();
  } catch (...) {
    // An archive that cannot be emptied could not be written either.
  }
}

void RemoveUpdateArchive() {
  try {
    archive::RemoveFileOrDirectoryLink(UpdateArchivePath());
  } catch (...) {
    // Removing the archive is nothing the update depends on.
  }
}
