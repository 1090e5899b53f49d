#pragma once
// The download of the whole update archive, and what follows it once every
// byte of the archive is in update.zip.
#include <memory>

#include "archive/staging.h"
#include "framework/classes.h"
#include "framework/text.h"
#include "install/ab_unzipper.h"
#include "server/idhttp.h"
#include "server/update_server.h"

// update.zip made new and the whole archive of versionText written into it
// (DownloadUpdateArchive); then StageWholeArchive.
std::unique_ptr<archive::StagedUpdate> DownloadWholeAndStage(TIdHTTP& http, const String& versionText,
                                                             TAbUnZipper& unzipper, const String& directory);
// The same from `location` (the benchmark's update host).
std::unique_ptr<archive::StagedUpdate> DownloadWholeAndStage(TIdHTTP& http, const String& versionText,
                                                             TAbUnZipper& unzipper, const String& directory,
                                                             const TUpdateLocation& location);

// With the whole archive in update.zip and no handle of ours writing it:
// opens it in `unzipper` so that others may only read it, checks the room
// its files need, checks the vendor's signature (a program built with a
// key) and stages every entry into `directory`.
std::unique_ptr<archive::StagedUpdate> StageWholeArchive(TIdHTTP& http, const String& versionText,
                                                         TAbUnZipper& unzipper, const String& directory);
