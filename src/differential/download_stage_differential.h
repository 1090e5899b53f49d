#pragma once
// The download stage of a program with the differential download.
#include <memory>

#include "archive/staging.h"
#include "framework/text.h"
#include "install/ab_unzipper.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace differential {

// DownloadAndStageUpdate from `location`: update.zip made new and sparse,
// FetchChangedEntries into it, and then the changed entries staged from it
// (StageChangedEntries); or, where ranges are not to be had, the whole
// archive fetched with the default build's request (resumed as ranges when
// it breaks off) and staged as a whole download stages it.
std::unique_ptr<archive::StagedUpdate> DownloadAndStageChanged(TIdHTTP& http, const String& versionText,
                                                               TAbUnZipper& unzipper, const String& directory,
                                                               const TUpdateLocation& location);

}  // namespace differential
