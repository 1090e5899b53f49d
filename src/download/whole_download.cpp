#include "download/whole_download.h"

#include "install/update_archive.h"
#include "server/archive_signature.h"
#include "server/update_server.h"

std::unique_ptr<archive::StagedUpdate> DownloadWholeAndStage(TIdHTTP& http, const String& versionText,
                                                             TAbUnZipper& unzipper, const String& directory) {
  return DownloadWholeAndStage(http, versionText, unzipper, directory, UpdateLocation());
}

std::unique_ptr<archive::StagedUpdate> DownloadWholeAndStage(TIdHTTP& http, const String& versionText,
                                                             TAbUnZipper& unzipper, const String& directory,
                                                             const TUpdateLocation& location) {
  {
    // Made new, never written through what stood there; others may read
    // and write it meanwhile, but not delete or rename it.
    const std::unique_ptr<TFileStream> archive = CreateUpdateArchive();
    DownloadUpdateArchive(http, versionText, *archive, location);
  }
  return StageWholeArchive(http, versionText, unzipper, directory);
}

std::unique_ptr<archive::StagedUpdate> StageWholeArchive(TIdHTTP& http, const String& versionText,
                                                         TAbUnZipper& unzipper, const String& directory) {
  // From here the archive is held so that others may only read it, and
  // every check and the staging read the same bytes through it. A body
  // that is no ZIP archive (an error page served as success, an empty or
  // cut body, entries that share data), or whose files would not fit on
  // the disk, fails here, before the host application is touched.
  unzipper.OpenArchive(UpdateArchivePath(), archive::ArchiveSharing::kReadOnly);
  CheckRoomToUnpack(unzipper, directory);
  // Built with the vendor's key: only an archive the vendor signed for
  // this version goes on to the installation.
  CheckUpdateArchiveSignature(http, versionText, *unzipper.Archive());
  // Every file decoded, checked and on the disk while Quorbix! still
  // runs: a damaged entry or a full disk ends the update here.
  return StageUpdateArchive(unzipper, directory);
}
