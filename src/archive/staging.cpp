#include "archive/staging.h"

#include <new>
#include <unordered_map>

#include "archive/codecs/decoder.h"
#include "archive/codecs/decoder_memory.h"
#include "archive/entry_extractor.h"
#include "archive/entry_names.h"
#include "archive/file_name_case.h"
#include "archive/temp_name.h"

namespace archive {

namespace {

// At most this many staged files stay open from their creation to the
// commit: each holds a handle (under Wine a descriptor in two processes,
// whose limit a release of 20,000 files reached, so that later targets
// could not even be inspected). The rest are closed once written and read
// through again before the commit.
constexpr size_t kFilesKeptOpen = 1024;

// The key two target names share when they name one file: the names are
// compared as the file system compares them.
String TargetKey(const String& name) { return SamePathText(L"a", L"A") ? FileNameCaseKey(name) : name; }

// Whether the target is the updater's own executable: by its path, and by
// the file itself where another name (a short name) opens it. The running
// image is not written meanwhile.
bool IsOwnExecutable(const String& target, const String& ownExecutable) {
  return !ownExecutable.empty() && (SamePathText(target, ownExecutable) || SameUnchangingFile(target, ownExecutable));
}

// Whether the entry is one the unpacking writes at all; throws StagingError
// when its target is a folder. The own executable is written only as a new
// updater, checked once it is decoded.
bool IsWritten(const ZipEntry& entry, const String& targetName, const String& directory, bool ownExecutable,
               bool takesUpdaters, bool& exists) {
  if (targetName.empty() || IsInWorkingNamespace(targetName) || IsEncrypted(entry)) return false;
  if (ownExecutable && !takesUpdaters) return false;
  const String target = JoinPath(directory, targetName);
  switch (InspectTarget(target)) {
    case TargetState::kMissing:
      exists = false;
      return true;
    case TargetState::kReplaceable:
      exists = true;
      return true;
    case TargetState::kKept:
      return false;
    case TargetState::kFolder:
      break;
  }
  throw StagingError(StagingFault::kFolderInTargetsPlace);
}

// The bucket the next staged file goes into: a new one for every
// kBucketFiles files, made empty (a leftover of that name was removed with
// the leftovers before staging).
const String& NextBucket(StagedUpdate& staged, size_t& filesInBucket) {
  if (staged.buckets.empty() || filesInBucket == kBucketFiles) {
    // A working folder of ours only: never one a link leads elsewhere.
    if (staged.buckets.empty() && !MakeOwnFolder(JoinPath(staged.directory, kWorkingFolderName))) {
      throw StagingError(StagingFault::kNoTemporaryFile);
    }
    const String bucket = BucketPath(staged.buckets.size());
    if (!MakeOwnFolder(JoinWorkingPath(staged.directory, bucket))) throw StagingError(StagingFault::kNoTemporaryFile);
    staged.buckets.push_back(bucket);
    filesInBucket = 0;
  }
  ++filesInBucket;
  return staged.buckets.back();
}

}  // namespace

StagedUpdate::~StagedUpdate() {
  files.clear();
  for (auto bucket = buckets.rbegin(); bucket != buckets.rend(); ++bucket) {
    RemoveFolderIfEmpty(JoinWorkingPath(directory, *bucket));
  }
  if (!buckets.empty()) RemoveFolderIfEmpty(JoinPath(directory, kWorkingFolderName));
}

const char* StagingError::what() const noexcept {
  switch (fault_) {
    case StagingFault::kNoArchive: return "kNoArchive";
    case StagingFault::kFolderInTargetsPlace: return "kFolderInTargetsPlace";
    case StagingFault::kDamagedLocalHeader: return "kDamagedLocalHeader";
    case StagingFault::kNoTemporaryFile: return "kNoTemporaryFile";
    case StagingFault::kTooLittleMemory: return "kTooLittleMemory";
    case StagingFault::kDamagedData: return "kDamagedData";
    case StagingFault::kFileFailed: return "kFileFailed";
  }
  return "?";
}

std::unique_ptr<StagedUpdate> StageEntries(const ArchiveFile& archive, const std::vector<const ZipEntry*>& entries,
                                           const String& directory, const String& ownExecutable,
                                           const UpdaterCheck& isUpdater) {
  auto staged = std::make_unique<StagedUpdate>();
  staged->directory = directory;
  size_t filesInBucket = 0;
  std::unordered_map<String, size_t> byTarget;
  // Shared by the entries, and given back when staging ends.
  codecs::DecoderMemoryPool memory;
  for (const ZipEntry* entry : entries) {
    String targetName = TargetFileName(entry->name);
    const bool own = !targetName.empty() && IsOwnExecutable(JoinPath(directory, targetName), ownExecutable);
    bool exists = false;
    if (!IsWritten(*entry, targetName, directory, own, static_cast<bool>(isUpdater), exists)) continue;
    // Under its own spelling: the journal and the commit meet that very name.
    if (own) targetName = ownExecutable.substr(ownExecutable.find_last_of(L"/\\") + 1);
    // An earlier entry of this target that gives it a lasting attribute
    // keeps it, as the file it leaves could not be replaced.
    const auto earlier = byTarget.find(TargetKey(targetName));
    if (earlier != byTarget.end()) {
      const FileAttributes& kept = staged->files[earlier->second].attributes;
      if (kept.readOnly || kept.hidden || kept.system) continue;
    }
    const std::unique_ptr<codecs::Decoder> decoder = codecs::MakeDecoder(entry->method);
    if (!decoder) continue;
    // The central directory says it is not encrypted; a local header that
    // could not be read, or says otherwise, is damage.
    if (entry->dataOffset == 0) throw StagingError(StagingFault::kDamagedLocalHeader);

    StagedFile file;
    file.targetName = targetName;
    file.attributes = EntryAttributes(*entry);
    file.size = entry->uncompressedSize;
    file.hadTarget = exists;
    file.bucket = NextBucket(*staged, filesInBucket);
    file.temporary = TemporaryFile::Create(JoinWorkingPath(directory, file.bucket), targetName);
    if (!file.temporary) throw StagingError(StagingFault::kNoTemporaryFile);
    try {
      file.sha256 = DecodeInto(archive, *entry, *decoder, *file.temporary, memory);
    } catch (const std::bad_alloc&) {
      throw StagingError(StagingFault::kTooLittleMemory);
    } catch (const FileError&) {
      throw StagingError(StagingFault::kFileFailed);
    } catch (const std::exception&) {
      // codecs::DecodeError, or whatever else decoding the data raised.
      throw StagingError(StagingFault::kDamagedData);
    }
    // Anything but an updater of ours is passed over, as the own executable
    // always was; its temporary file goes with it.
    if (own) {
      // The check opens it by its path, which the handle that wrote it
      // would refuse.
      file.temporary->Close();
      if (!isUpdater(file.temporary->Path())) continue;
    }
    if (staged->files.size() >= kFilesKeptOpen) file.temporary->Close();
    file.ownExecutable = own;
    // Of two entries with one target the later one is written.
    const auto [at, inserted] = byTarget.try_emplace(TargetKey(targetName), staged->files.size());
    if (inserted) {
      staged->files.push_back(std::move(file));
    } else {
      staged->files[at->second] = std::move(file);
    }
  }
  return staged;
}

}  // namespace archive
