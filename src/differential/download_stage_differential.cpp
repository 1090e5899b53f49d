#include "differential/download_stage_differential.h"

#include "differential/changed_download.h"
#include "differential/range_transfer.h"
#include "differential/sparse_file.h"
#include "differential/staged_entries.h"
#include "download/download_stage.h"
#include "download/whole_download.h"
#include "install/update_archive.h"
#include "server/update_server.h"

// This program fetches only the entries whose files differ, and the whole
// archive where ranges are not to be had.
std::unique_ptr<archive::StagedUpdate> DownloadAndStageUpdate(TIdHTTP& http, const String& versionText,
                                                              TAbUnZipper& unzipper, const String& directory) {
  return differential::DownloadAndStageChanged(http, versionText, unzipper, directory, UpdateLocation());
}

namespace differential {

std::unique_ptr<archive::StagedUpdate> DownloadAndStageChanged(TIdHTTP& http, const String& versionText,
                                                               TAbUnZipper& unzipper, const String& directory,
                                                               const TUpdateLocation& location) {
  const String path = UpdateArchivePath();
  RangeTransfer transfer(http, location.ArchivePrefix + versionText + location.ArchiveSuffix);
  std::vector<size_t> changed;
  Arrival arrival;
  {
    // Made new as the full download makes it; the pieces land at their
    // offsets, with nothing written between them.
    std::unique_ptr<TFileStream> archive = CreateUpdateArchive();
    MakeSparse(path);
    arrival = FetchChangedEntries(transfer, versionText, path, directory, *archive, changed);
    if (arrival == Arrival::kNothingUsable) {
      // Made new again: no piece of the ranges stays in the whole archive.
      archive.reset();
      archive = CreateUpdateArchive();
      transfer.Whole(*archive);
    }
  }
  if (arrival != Arrival::kChangedEntries) {
    return StageWholeArchive(http, versionText, unzipper, directory);
  }
  // The fetched entries are read through the same handle as every check,
  // which lets others only read the file.
  unzipper.OpenArchive(path, archive::ArchiveSharing::kReadOnly);
  CheckRoomToUnpack(unzipper, directory);
  return StageChangedEntries(unzipper, changed, directory);
}

}  // namespace differential
