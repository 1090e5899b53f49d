#pragma once
// Committing a staged update: the staged files take their targets' places
// under a journal, so that the installation ends either wholly the new one
// or wholly the old one, also when the updater is killed or the machine
// loses power on the way (the next run brings the commit to its end).
#include <chrono>
#include <exception>

#include "archive/staging.h"
#include "framework/text.h"

namespace archive {

// Why a commit failed.
enum class CommitFault {
  kJournalUnwritable,     // the journal cannot be written, or something stands at its name
  kNotRestored,           // a commit cut short cannot be brought to its end (the journal stays)
  kFolderInTargetsPlace,  // a folder took a target's place
  kTargetCameOrWent,      // a target came or went during the commit
  kTargetNotReplaceable,  // a target cannot be moved aside (held, or refused)
  kStagedFileNotPlaced,   // a staged file cannot take its target's place
};

// The commit failed and was undone: every target is the old file again,
// unless even undoing failed (OldInstallation() false): then the journal
// stays for the next run, which finishes or undoes the commit.
class CommitError : public std::exception {
 public:
  explicit CommitError(CommitFault fault, bool oldInstallation = true)
      : fault_(fault), oldInstallation_(oldInstallation) {}
  CommitFault fault() const { return fault_; }
  // Whether the installation is wholly the old one.
  bool OldInstallation() const { return oldInstallation_; }
  // The fault's name, as in the enum.
  const char* what() const noexcept override;

 private:
  CommitFault fault_;
  bool oldInstallation_;
};

// How long a target that another program holds is tried again, in all.
constexpr std::chrono::milliseconds kHeldTargetPatience{10000};

// Moves every file of `staged` over its target in staged->directory: first
// the journal of the moves (under kJournalName, or kSpareJournalName when
// something stands there), with each staged file's length, SHA-256 and
// attributes, is written and flushed there, then each existing target's
// file is kept under a backup name in its staged file's bucket (a hard
// link; moved there where the disk has none), then each staged file takes
// its target's place (replacing the name of a linked one in one rename),
// and the entries' attributes are given. A target that is held is tried
// again with growing waits for up to `patience` in all. The updater's own
// executable (StagedFile::ownExecutable), which may be renamed but not
// replaced while it runs, is moved aside last and its new file placed
// first, so that its name is empty only between these two renames. Any
// failure undoes every move made (CommitError). On success the journal is
// removed: from then on the backups and the buckets are leftovers (the
// buckets no longer StagedUpdate's), which the caller removes
// (RemoveLeftoverTemporaryFiles) once the host application runs again, or
// the next run's clean-up does. The backups' names are made in their
// buckets held open (HeldFolder), the staged files' moves by name in the
// installation folder held open where it can be.
void CommitStaged(StagedUpdate& staged, std::chrono::milliseconds patience = kHeldTargetPatience);

// Checks and holds every staged file of `staged` ahead of the commit
// (TemporaryFile::HoldForPlacing: ours still, and unchanged since it was
// written; no other program may write or move it), so that the commit,
// while the host application is down, only renames. Stops at the first
// file that cannot be held (changed, or no handle left): the commit checks
// that one and the rest itself, and fails as ever on a changed one.
void HoldStagedFiles(StagedUpdate& staged);

// What a run did with what a commit cut short left in the folder.
enum class Recovery {
  kNothing,     // no journal there
  kFinished,    // the new installation completed: every staged file was placed or intact
  kRolledBack,  // the old installation restored: a staged file was missing or changed
  kSetAside,    // a journal no run may act on (cut short, another format, naming any file but the
                // updater's own working files or its own executable, no regular file): renamed to a
                // backup name, or where that is refused (a link, a folder) left and no longer used;
                // nothing it names touched
  kUnfinished,  // the journal stays: a file is held (a later run ends the commit)
};

// Brings the commit whose journal (kJournalName, or kSpareJournalName when
// that name was taken) is in `directory` to an end, wholly the
// new installation or wholly the old one, using only renames on files that
// may be running: forward when every record's staged file is placed, or
// still there with its recorded length and SHA-256 (and its target as the
// commit left it); back otherwise. A file at a target that is not the staged
// bytes where there should be none is someone else's and is kept. Then the
// journal is moved out of the way
// (its backup name is removed with the leftovers). `ownExecutable` is the
// updater's own path: a journal naming it is set aside, unless `isUpdater`
// is given and passes the staged file where one is there (a commit that
// replaced the updater). Never throws; the leftovers (backups, staged
// files, the old updater's image once it no longer runs) are for
// RemoveLeftoverTemporaryFiles.
Recovery FinishInterruptedCommit(const String& directory, const String& ownExecutable,
                                 const UpdaterCheck& isUpdater = {});

}  // namespace archive
