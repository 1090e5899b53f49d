#pragma once
// Names of the temporary files the unpacking writes an entry into.
#include <cstddef>

#include "framework/text.h"

namespace archive {

// "~qx" + 16 random hexadecimal digits + ".tmp", never equal to `avoidName`
// (compared without regard to ASCII case).
String RandomTemporaryName(const String& avoidName);

// "~qx" + 16 random hexadecimal digits + ".bak": where a replaced file waits
// until its replacement is committed.
String RandomBackupName();

// Whether `name` has exactly the form RandomTemporaryName gives.
bool IsTemporaryName(const String& name);

// Whether `name` has exactly the form RandomBackupName gives.
bool IsBackupName(const String& name);

// The journal of a commit and the lock of an updater, in the installation
// folder.
constexpr wchar_t kJournalName[] = L"~qx-commit.journal";
constexpr wchar_t kLockName[] = L"~qx-update.lock";
// Where a commit writes its journal when something that is not the
// updater's own (a link, a folder) stands at kJournalName and cannot be
// moved out of the way.
constexpr wchar_t kSpareJournalName[] = L"~qx-commit-2.journal";

// Whether `name` is one of the updater's own working files (temporary file,
// backup, journal, lock, the working folder) in any letter case, which no entry may replace.
bool IsWorkingName(const String& name);

// Whether `name` begins with "~qx" in any letter case: the names of the
// updater's working files, and every short name Windows may give one of
// them ("~QX-CO~1.JOU" opens the journal), which no entry may take.
bool IsInWorkingNamespace(const String& name);

// The updater's working folder in the installation folder: staged files
// and backups wait there, one rename away from their targets on the same
// disk. It holds numbered buckets of at most kBucketFiles staged files
// (and their backups) each, so that making a new name there reads only a
// small folder, never the installation folder or one as big (the system
// looks a name up letter case aside, reading the folder when it is new).
constexpr wchar_t kWorkingFolderName[] = L"~qx-work";
constexpr size_t kBucketFiles = 64;

// The bucket `index` of the working folder, relative to the installation
// folder: "~qx-work/" + 4 hexadecimal digits.
String BucketPath(size_t index);

// Whether `path` is one of the working names a journal may give: a bare
// temporary or backup name in the installation folder, or one inside a
// bucket ("~qx-work/001f/~qx<16 hex>.tmp"). `ofBackup` picks the suffix.
bool IsJournalWorkingPath(const String& path, bool ofBackup);

// `relative` (a working path, or any path with "/" between its parts)
// inside `directory`, with the platform's separators.
String JoinWorkingPath(const String& directory, const String& relative);

// The bucket part of a working path ("~qx-work/001f"), empty for a bare name.
String BucketOf(const String& workingPath);

// How often a clash with an existing file is answered with a new name.
constexpr int kTemporaryNameAttempts = 16;

}  // namespace archive
