#include "install/update_archive.h"

#include "framework/sysutils.h"
#include "install/file_ops.h"

String UpdateArchivePath() { return install::JoinPath(GetCurrentDir(), L"update.zip"); }

void UnpackUpdateArchive(TAbUnZipper& unzipper) {
  unzipper.OpenArchive(UpdateArchivePath());
  unzipper.ExtractFiles(L"*");
  unzipper.CloseArchive();
}

void CheckRoomToUnpack(const TAbUnZipper& unzipper) {
  const String directory = GetCurrentDir();
  install::RemoveLeftoverTemporaryFiles(directory);
  const std::optional<uint64_t> free = DiskFreeBytes(directory);
  if (free && unzipper.UnpackedSize(L"*") > *free) throw EAbNotEnoughSpace(directory);
}

void RemoveUpdateArchive() {
  try {
    install::RemoveFileOrDirectoryLink(UpdateArchivePath());
  } catch (...) {
    // Removing the archive is nothing the update depends on.
  }
}
