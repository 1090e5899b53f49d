#pragma once
// Names of the temporary files the unpacking writes an entry into.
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
// backup, journal, lock) in any letter case, which no entry may replace.
bool IsWorkingName(const String& name);

// Whether `name` begins with "~qx" in any letter case: the names of the
// updater's working files, and every short name Windows may give one of
// them ("~QX-CO~1.JOU" opens the journal), which no entry may take.
bool IsInWorkingNamespace(const String& name);

// How often a clash with an existing file is answered with a new name.
constexpr int kTemporaryNameAttempts = 16;

}  // namespace archive
