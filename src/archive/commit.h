#pragma once
// Committing a staged update: the staged files take their targets' places
// under a journal, so that the installation ends either wholly the new one
// or wholly the old one, also when the updater is killed or the machine
// loses power on the way (the next run restores the old one).
#include <chrono>
#include <stdexcept>

#include "framework/text.h"
#include "archive/staging.h"

namespace archive {

// The commit failed and was undone: every target is the old file again.
// When even undoing failed, the journal stays for the next run.
class CommitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a target that another program holds is tried again, in all.
constexpr std::chrono::milliseconds kHeldTargetPatience{10000};

// Moves every file of `staged` over its target in staged->directory: first
// the journal of the moves is written and flushed there, then each existing
// target is moved to a backup name, then each staged file into its target's
// place, and the entries' attributes are given. A target that is held is
// tried again with growing waits for up to `patience` in all. Any failure
// undoes every move made (CommitError). On success the journal and then the
// backups are removed.
void CommitStaged(StagedUpdate& staged, std::chrono::milliseconds patience = kHeldTargetPatience);

// Restores the installation in `directory` from the journal a killed commit
// left there, and removes the journal; nothing when there is none. Throws
// CommitError when a file cannot be restored (the journal stays).
void RestoreInterruptedCommit(const String& directory);

}  // namespace archive
