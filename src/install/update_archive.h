#pragma once
// Unpacking the update archive into the host application's installation
// directory (the current directory), and removing it afterwards.
#include <memory>

#include "archive/staging.h"
#include "framework/classes.h"
#include "framework/text.h"
#include "install/ab_unzipper.h"

// The full path of the update archive: update.zip in the current directory,
// where the download stage writes it.
String UpdateArchivePath();

// The whole installation step in one, in the current directory: restores a
// commit cut short, opens the update archive in `unzipper` (others may only
// read it meanwhile), stages every entry with the mask "*", closes it and
// commits. Raises archive::ArchiveError when the archive does not open,
// archive::StagingError on a damaged entry or a full disk, and
// archive::CommitError when a target cannot be replaced; in each case the
// installation is the old one.
void UnpackUpdateArchive(TAbUnZipper& unzipper);

// The free space an unpacking leaves on the installation folder's disk, as a
// download leaves it.
constexpr uint64_t kUnpackFloorBytes = 64u << 20;

// Raises archive::ArchiveError (Fault::kNotEnoughSpace) when the files that
// unpacking the archive open in `unzipper` writes, each in whole clusters of
// the disk, would leave less than kUnpackFloorBytes free on the disk of
// `directory` (the current directory when empty), with the archive itself
// still on it. Temporary files that an earlier, killed unpacking left there
// are removed first, so that they do not count. When the system cannot tell
// the free space, nothing is raised.
void CheckRoomToUnpack(const TAbUnZipper& unzipper, const String& directory = String());

// Readies the installation folder `directory` for an update, under the
// update lock: a commit that was cut short is brought to its end, wholly the
// new installation or wholly the old one (archive::FinishInterruptedCommit),
// and the leftovers of killed runs are removed. Throws archive::CommitError
// (kNotRestored) when the journal stays: a file is held, and a later run
// ends the commit.
void RecoverInstallation(const String& directory);

// The first step of a run, before the version check: RecoverInstallation of
// the current directory under the update lock, which is released again;
// nothing when another updater holds the lock. Silent: never raises,
// reports nothing.
void RecoverIfNoOtherUpdater();

// Stages every entry of the archive open in `unzipper` (mask "*") into
// `directory` (archive::StageEntries). The updater's own executable is
// staged only from an updater of ours (IsUpdaterOfOurs) and otherwise passed
// over; the commit then renames the running one aside and the next run's
// clean-up removes it. Throws archive::StagingError.
std::unique_ptr<archive::StagedUpdate> StageUpdateArchive(const TAbUnZipper& unzipper, const String& directory);

// Commits the staged update (archive::CommitStaged): the installation is the
// new one on return; throws archive::CommitError with the old one restored.
// The replaced files wait in the working folder for
// RemoveCommitLeftovers.
void CommitUpdate(archive::StagedUpdate& staged);

// Readies the staged update for its commit while the host application still
// runs (archive::HoldStagedFiles): the staged files are checked and held
// from here on. Never raises; the commit meets whatever it could not hold.
void PrepareCommit(archive::StagedUpdate& staged);

// Removes what a commit that succeeded left in the current directory (the
// replaced files, the working folder), after the host application has been
// started again: its downtime does not wait for it. A run cut before this
// leaves them to the next run's clean-up. Never raises.
void RemoveCommitLeftovers();

// A new update archive for the download, open for reading and writing while
// others may read and write it but not delete or rename it. Whatever stood
// under its name is deleted first (archive::DeleteFileAt: one name of a hard
// link goes, the file it shares stays), and the new file is created
// exclusively, so that no download is ever written through an existing
// file or a link. Raises EStreamError when the name cannot be freed (a link,
// a folder, a read-only file stands there) or the file cannot be created.
std::unique_ptr<TFileStream> CreateUpdateArchive();

// Empties the update archive (after a failed download, check or staging) by
// making it new as CreateUpdateArchive does: no part of an archive stays on
// the disk, and nothing behind a link of its name is touched. Never raises.
void EmptyUpdateArchive();

// Deletes the update archive; a directory link in its place is removed as a
// link. Never raises and reports nothing.
void RemoveUpdateArchive();
