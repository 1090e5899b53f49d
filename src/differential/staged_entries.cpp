/*
 * Resolves central-directory positions into entries, stages them through archive::StageEntries
 * with the updater check, then requires each staged file's SHA-256 and target name to match some
 * fetched entry's recorded hash.
 */
#include "differential/staged_entries.h"

#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "archive/file_ops.h"
#include "framework/sysutils.h"
#include "install/updater_check.h"

namespace differential {

std::unique_ptr<archive::StagedUpdate> StageChangedEntries(const TAbUnZipper& unzipper,
                                                           const std::vector<size_t>& changed,
                                                           const String& directory) {
  const archive::ArchiveFile* file = unzipper.Archive();
  if (file == nullptr) throw archive::StagingError(archive::StagingFault::kNoArchive);
  std::vector<const archive::ZipEntry*> entries;
  for (const size_t index : changed) {
    // A position at or beyond Count() is refused as kNoArchive before any entry is staged.
    if (index >= static_cast<size_t>(unzipper.Count())) throw archive::StagingError(archive::StagingFault::kNoArchive);
    entries.push_back(&unzipper.Items(static_cast<int>(index)));
  }
  std::unique_ptr<archive::StagedUpdate> staged = archive::StageEntries(*file, entries, directory, ModuleFileName(),
                                                                             IsUpdaterOfOurs);
  for (const archive::StagedFile& staging : staged->files) {
    bool recorded = false;
    // The search runs over all fetched entries, not the one that produced the file, so for a
    // target several entries name, any of their hashes is accepted.
    for (const archive::ZipEntry* entry : entries) {
      if (entry->recordedSha256 && *entry->recordedSha256 == staging.sha256 &&
          archive::SameFileName(archive::TargetFileName(entry->name), staging.targetName)) {
        recorded = true;
        break;
      }
    }
    // Bytes the directory does not vouch for: a range of another archive, or
    // altered on the way.
    if (!recorded) throw archive::StagingError(archive::StagingFault::kDamagedData);
  }
  return staged;
}

}  // namespace differential
