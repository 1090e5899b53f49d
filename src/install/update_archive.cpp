#include "install/update_archive.h"

#include "framework/classes.h"
#include "framework/sysutils.h"
#include "archive/commit.h"
#include "archive/file_ops.h"

String UpdateArchivePath() { return install::JoinPath(GetCurrentDir(), L"update.zip"); }

void UnpackUpdateArchive(TAbUnZipper& unzipper) {
  const String directory = GetCurrentDir();
  RecoverInstallation(directory);
  unzipper.OpenArchive(UpdateArchivePath(), install::ArchiveSharing::kReadOnly);
  std::unique_ptr<install::StagedUpdate> staged;
  try {
    staged = StageUpdateArchive(unzipper, directory);
  } catch (...) {
    unzipper.CloseArchive();
    throw;
  }
  unzipper.CloseArchive();
  CommitUpdate(*staged);
}

void CheckRoomToUnpack(const TAbUnZipper& unzipper, const String& folder) {
  const String directory = folder.empty() ? GetCurrentDir() : folder;
  install::RemoveLeftoverTemporaryFiles(directory);
  const std::optional<uint64_t> free = DiskFreeBytes(directory);
  if (!free) return;
  const uint64_t needed = unzipper.UnpackedSize(L"*", install::ClusterBytes(directory).value_or(4096));
  if (*free < kUnpackFloorBytes || needed > *free - kUnpackFloorBytes) throw EAbNotEnoughSpace(directory);
}

void RecoverInstallation(const String& directory) {
  install::RestoreInterruptedCommit(directory);
  install::RemoveLeftoverTemporaryFiles(directory);
}

std::unique_ptr<install::StagedUpdate> StageUpdateArchive(const TAbUnZipper& unzipper, const String& directory) {
  const install::ArchiveFile* archive = unzipper.Archive();
  if (archive == nullptr) throw install::StagingError("no archive is open");
  return install::StageEntries(*archive, unzipper.Selected(L"*"), directory, ModuleFileName());
}

void CommitUpdate(install::StagedUpdate& staged) { install::CommitStaged(staged); }

void EmptyUpdateArchive() {
  try {
    TFileStream emptied(UpdateArchivePath(), fmCreate | fmShareDenyNone);
  } catch (...) {
    // An archive that cannot be emptied could not be written either.
  }
}

void RemoveUpdateArchive() {
  try {
    install::RemoveFileOrDirectoryLink(UpdateArchivePath());
  } catch (...) {
    // Removing the archive is nothing the update depends on.
  }
}
