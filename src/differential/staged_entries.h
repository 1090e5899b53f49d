#pragma once
// Staging the entries a differential download fetched.
#include <memory>
#include <vector>

#include "archive/staging.h"
#include "framework/text.h"
#include "install/ab_unzipper.h"

namespace differential {

// Stages the entries at the central-directory positions `changed` of the
// archive open in `unzipper` into `directory` (archive::StageEntries; the
// updater's own executable only from an updater of ours): each decoded, its CRC-32
// checked, flushed. Then every staged file's SHA-256 must be the one its
// entry records (for a target several entries name, one of theirs).
// Throws archive::StagingError (kDamagedData on a hash that does not
// match), with nothing left behind.
std::unique_ptr<archive::StagedUpdate> StageChangedEntries(const TAbUnZipper& unzipper,
                                                           const std::vector<size_t>& changed, const String& directory);

}  // namespace differential
