/*
 * Groups the archive's file entries by the target file they write, keyed so that names the file
 * system takes for one file fall together. It then marks every entry of a group changed when the
 * group has several entries or its single installed file fails the size and SHA-256 comparison.
 */
#include "differential/changed_entries.h"

#include <map>

#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "archive/file_ops.h"
#include "archive/temp_name.h"
#include "differential/installed_file.h"

namespace differential {

namespace {

// The key two target names share when they name one file, as the staging
// compares them.
String TargetKey(const String& name) {
  // The probe asks whether the file system treats L"a" and L"A" as one name; only then are targets
  // folded to a case key.
  return archive::SamePathText(L"a", L"A") ? archive::FileNameCaseKey(name) : name;
}

}  // namespace

std::optional<std::vector<bool>> ChangedEntries(const archive::ZipArchive& archive, const String& directory) {
  std::vector<bool> changed(static_cast<size_t>(archive.Count()), false);
  // The file entries of each target, in central-directory order.
  std::map<String, std::vector<size_t>> byTarget;
  for (const archive::ZipEntry* entry : archive.Selected(L"*")) {
    if (!entry->recordedSha256) return std::nullopt;
    const String targetName = archive::TargetFileName(entry->name);
    if (targetName.empty() || archive::IsInWorkingNamespace(targetName)) continue;
    byTarget[TargetKey(targetName)].push_back(static_cast<size_t>(entry - &archive.Items(0)));
  }
  for (const auto& [key, indexes] : byTarget) {
    const archive::ZipEntry& first = archive.Items(static_cast<int>(indexes.front()));
    const String target = archive::JoinPath(directory, archive::TargetFileName(first.name));
    // Only a lone entry's file is read and hashed; a target with two or more entries counts as
    // changed without touching the disk.
    const bool differs = indexes.size() > 1 || !HoldsSameBytes(target, first.uncompressedSize, *first.recordedSha256);
    if (differs) {
      for (const size_t index : indexes) changed[index] = true;
    }
  }
  return changed;
}

}  // namespace differential
