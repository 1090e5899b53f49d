#pragma once
// The download stage's work once "Lade neue Version" stands: the update
// archive of the newest version comes into update.zip, is opened, checked,
// and the files it brings are staged beside their targets. A program has
// one of two downloads, chosen when it is linked: the whole archive
// (qx_download_whole), or only the entries whose files differ from the
// installed ones (qx_differential).
#include <memory>

#include "archive/staging.h"
#include "framework/text.h"
#include "install/ab_unzipper.h"
#include "server/idhttp.h"

// Fetches the update archive of versionText into update.zip through `http`,
// opens it in `unzipper` (others may only read it meanwhile), checks it and
// stages its files into `directory`; the archive stays open in `unzipper`
// for the caller to close. Raises whatever the download, the opening, the
// room check, the signature check or the staging raises.
std::unique_ptr<archive::StagedUpdate> DownloadAndStageUpdate(TIdHTTP& http, const String& versionText,
                                                              TAbUnZipper& unzipper, const String& directory);
