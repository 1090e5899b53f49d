#pragma once
// Committing a staged update: the staged files take their targets' places
// under a journal, so that the installation ends either wholly the new one
// or wholly the old one, also when the updater is killed or the machine
// loses power on the way (the next run restores the old one).
#include <chrono>
#include <exception>

#include "archive/staging.h"
#include "framework/text.h"

namespace archive {

// Why a commit, or the restoring of one cut short, failed.
enum class CommitFault {
  kJournalUnwritable,     // the journal cannot be written
  kJournalUnreadable,     // the journal of a commit cut short cannot be read
  kNotRestored,           // the old installation cannot be restored from that journal
  kFolderInTargetsPlace,  // a folder took a target's place
  kTargetCameOrWent,      // a target came or went during the commit
  kTargetNotReplaceable,  // a target cannot be moved aside (held, or refused)
  kStagedFileNotPlaced,   // a staged file cannot take its target's place
};

// The commit failed and was undone: every target is the old file again.
// When even undoing failed, the journal stays for the next run.
class CommitError : public std::exception {
 public:
  explicit CommitError(CommitFault fault) : fault_(fault) {}
  CommitFault fault() const { return fault_; }
  // The fault's name, as in the enum.
  const char* what() const noexcept override;

 private:
  CommitFault fault_;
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
