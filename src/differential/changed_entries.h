#pragma once
// Which entries of the update archive a differential download fetches: those
// whose files differ from the installed ones.
#include <optional>
#include <vector>

#include "archive/zip_archive.h"
#include "framework/text.h"

namespace differential {

// One mark per entry of `archive` (central-directory order): true for a file
// entry whose target in `directory` does not hold exactly its recorded size
// and SHA-256 (missing, changed by the user, or of another release), and for
// every entry of a target that more than one entry names, so that staging
// them chooses among them as ever. The updater's own executable is compared
// like any file: a new updater is fetched, and the staging takes it only when
// it is an updater of ours. Entries the staging passes over anyway (no target
// of their own, the updater's working names) and directory entries stay
// false. nullopt when a file entry has no recorded SHA-256: such an archive
// is fetched whole.
std::optional<std::vector<bool>> ChangedEntries(const archive::ZipArchive& archive, const String& directory);

}  // namespace differential
