#include "download/download_stage.h"
#include "download/whole_download.h"

// This program always fetches the whole archive, with the one request the
// update host has always been asked.
std::unique_ptr<archive::StagedUpdate> DownloadAndStageUpdate(TIdHTTP& http, const String& versionText,
                                                              TAbUnZipper& unzipper, const String& directory) {
  return DownloadWholeAndStage(http, versionText, unzipper, directory);
}
