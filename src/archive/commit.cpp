#include "archive/commit.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "archive/archive_error.h"
#include "archive/journal.h"
#include "archive/sha256.h"
#include "archive/temp_name.h"

namespace archive {

namespace {

// The longest journal a run reads back: far beyond what any archive's
// entries give.
constexpr size_t kJournalLimit = 256u << 20;
// How long a recovery, and an undo, try a held file again.
constexpr std::chrono::milliseconds kRecoveryPatience{2000};
constexpr size_t kHashChunk = 1u << 20;

// Tries a move again while its file is held, with growing waits, until the
// patience is spent.
class Patience {
 public:
  explicit Patience(std::chrono::milliseconds total)
      : deadline_(std::chrono::steady_clock::now() + total) {}

  MoveOutcome Move(const String& from, const String& to, bool replace) {
    return Retry([&] { return MoveFileTo(from, to, replace); });
  }

  template <typename MoveOnce>
  MoveOutcome Retry(MoveOnce move) {
    for (;;) {
      const MoveOutcome outcome = move();
      if (outcome != MoveOutcome::kHeld) return outcome;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) return outcome;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait_, deadline_ - now));
      wait_ = std::min<std::chrono::milliseconds>(wait_ * 2, std::chrono::milliseconds(1000));
    }
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds wait_{25};
};

// Whether `path` holds exactly the staged bytes of `r`. Read while others
// may go on reading and writing it (a running program's image, a staged
// file still held by its writer); anything unreadable is not them.
bool HoldsStagedBytes(const String& path, const JournalRecord& r) {
  try {
    const std::unique_ptr<ArchiveFile> file = ArchiveFile::Open(path, ArchiveSharing::kReadAndWrite);
    if (file->Size() != r.stagedSize) return false;
    Sha256 sha256;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(r.stagedSize, kHashChunk)));
    for (uint64_t at = 0; at < r.stagedSize;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), r.stagedSize - at));
      const size_t got = file->ReadAt(at, buffer.data(), want);
      if (got != want) return false;
      sha256.Update(buffer.data(), got);
      at += got;
    }
    return sha256.Finish() == r.stagedSha256;
  } catch (...) {
    return false;
  }
}

// Where one record's files stand on the disk.
struct RecordState {
  bool target = false;  // something stands at the target
  bool backup = false;
  bool linked = false;  // the target and the backup are one file: the old one, kept under both names
  bool staged = false;
  bool placed = false;       // the staged bytes stand at the target, the staged file is gone
  bool stagedReady = false;  // the staged file is there with its bytes
};

// The staged file's bytes are read only `withStaged`: undoing needs no more
// than where the files stand.
RecordState Inspect(const String& directory, const JournalRecord& r, bool withStaged) {
  RecordState s;
  const String target = JoinPath(directory, r.target);
  const String staged = JoinWorkingPath(directory, r.staged);
  const String backup = JoinWorkingPath(directory, r.backup);
  s.target = PathExists(target);
  s.backup = PathExists(backup);
  s.linked = s.target && s.backup && SameFile(target, backup);
  s.staged = PathExists(staged);
  s.placed = !s.staged && s.target && HoldsStagedBytes(target, r);
  s.stagedReady = withStaged && s.staged && HoldsStagedBytes(staged, r);
  return s;
}

// Whether the record can be finished: its staged file is placed, or ready
// with its target as the commit left it (the old file still there, at its
// backup name, or under both; no file where there was none).
bool Finishable(const JournalRecord& r, const RecordState& s) {
  if (s.placed) return true;
  if (!s.stagedReady) return false;
  if (r.hadTarget) return !(s.target && s.backup) || s.linked;
  return !s.target;
}

// Finishes the commit: each target's old file to its backup, the staged file
// into its place, the attributes given. Each step looks at what is on the
// disk, so it may run again after a kill. kHeld when a file stays held;
// kFailed when a move is refused (a staged file that is no regular file of
// its own name): no way forward then.
MoveOutcome Forward(const String& directory, const std::vector<JournalRecord>& records,
                    const std::vector<RecordState>& states) {
  Patience patience(kRecoveryPatience);
  for (size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    if (states[i].placed) continue;
    const String target = JoinPath(directory, r.target);
    const String staged = JoinWorkingPath(directory, r.staged);
    // The old file kept under its backup name too: its target's name goes
    // to a name of its own (the user may run that file again by now, and a
    // running program's name may be moved, never replaced), the clean-up's
    // then, and the staged file takes the free name.
    if (states[i].linked) {
      MoveOutcome moved = patience.Move(target, JoinPath(directory, RandomBackupName()), false);
      if (moved == MoveOutcome::kMoved) moved = patience.Move(staged, target, false);
      if (moved != MoveOutcome::kMoved) return moved;
      continue;
    }
    // A running program's file may be renamed, never overwritten.
    MoveOutcome moved = MoveOutcome::kMoved;
    if (states[i].target) moved = patience.Move(target, JoinWorkingPath(directory, r.backup), false);
    if (moved == MoveOutcome::kMoved) moved = patience.Move(staged, target, false);
    if (moved != MoveOutcome::kMoved) return moved;
  }
  SyncDirectory(directory);
  for (const JournalRecord& r : records) ApplyAttributes(JoinPath(directory, r.target), r.attributes);
  return MoveOutcome::kMoved;
}

// Puts every target back as the journal found it, last record first: a
// staged file that took a target's place is renamed to a new backup name (a
// running program's file cannot be deleted), then the target's backup goes
// back. A file at a target that is not the staged bytes is someone else's
// and stays. Staged files and backups are left to the clean-up of
// leftovers. Each step looks at what is on the disk, so it may run again
// after a kill. False when a file stays held.
bool Back(const String& directory, const std::vector<JournalRecord>& records) {
  bool whole = true;
  Patience patience(kRecoveryPatience);
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    const RecordState s = Inspect(directory, *r, false);
    const String target = JoinPath(directory, r->target);
    bool targetFree = !s.target;
    // Without a backup the target of a replaced file is the old file still,
    // whatever its bytes.
    if (s.placed && (s.backup || !r->hadTarget)) {
      targetFree = patience.Move(target, JoinPath(directory, RandomBackupName()), false) == MoveOutcome::kMoved;
      if (!targetFree) whole = false;
    }
    // Over someone else's file the old one does not go back: that file is
    // kept, and the backup goes with the leftovers; so does a backup that
    // may not be moved, being no regular file of its own name.
    if (r->hadTarget && s.backup && targetFree &&
        patience.Move(JoinWorkingPath(directory, r->backup), target, false) == MoveOutcome::kHeld) {
      whole = false;
    }
  }
  SyncDirectory(directory);
  return whole;
}

// The names a journal may have, the usual one first.
constexpr const wchar_t* kJournalNames[] = {kJournalName, kSpareJournalName};

// Removes the journal this run wrote; false when it stays.
bool RemoveJournal(const String& directory, const String& journal) {
  const bool removed = DeleteFileAt(journal);
  SyncDirectory(directory);
  return removed;
}

// Moves what a run found at a journal's name out of the way: to a backup
// name, which the clean-up of leftovers removes.
MoveOutcome RetireJournal(const String& directory, const String& journal) {
  const MoveOutcome outcome = MoveFileTo(journal, JoinPath(directory, RandomBackupName()), false);
  if (outcome == MoveOutcome::kMoved) SyncDirectory(directory);
  return outcome;
}

// Undoes the moves made so far and fails the commit.
[[noreturn]] void Undo(const String& directory, const String& journal, const std::vector<JournalRecord>& records,
                       CommitFault why) {
  const bool restored = Back(directory, records) && RemoveJournal(directory, journal);
  // The new files moved aside went to backup names: leftovers now, as after a
  // commit that succeeded.
  if (restored) RemoveLeftoverTemporaryFiles(directory);
  throw CommitError(why, restored);
}

// Whether a journal's record may act on the updater's own executable: only
// with a new updater of ours as its staged file, where that is still there.
bool MayReplaceUpdater(const String& directory, const JournalRecord& r, const UpdaterCheck& isUpdater) {
  if (!isUpdater) return false;
  const String staged = JoinWorkingPath(directory, r.staged);
  return !PathExists(staged) || isUpdater(staged);
}

// Whether every bucket a journal's records name is a folder of ours where
// it stands: none is a link leading out of the installation folder.
bool BucketsAreOurs(const String& directory, const std::vector<JournalRecord>& records) {
  bool inWorkingFolder = false;
  for (const JournalRecord& r : records) {
    for (const String* path : {&r.backup, &r.staged}) {
      const String bucket = BucketOf(*path);
      if (bucket.empty()) continue;
      inWorkingFolder = true;
      const String folder = JoinWorkingPath(directory, bucket);
      if (PathExists(folder) && !IsOwnFolder(folder)) return false;
    }
  }
  const String working = JoinPath(directory, kWorkingFolderName);
  return !inWorkingFolder || !PathExists(working) || IsOwnFolder(working);
}

// Ends the commit of the journal at `journal`, or sets it aside.
Recovery EndJournal(const String& directory, const String& journal, const String& ownExecutable,
                    const UpdaterCheck& isUpdater) {
  if (!PathExists(journal)) return Recovery::kNothing;
  const std::optional<std::string> bytes = ReadSmallFile(journal, kJournalLimit);
  std::optional<std::vector<JournalRecord>> records;
  if (bytes) records = DecodeJournal(*bytes);
  if (records && !ownExecutable.empty() &&
      std::any_of(records->begin(), records->end(), [&](const JournalRecord& r) {
        return SamePathText(JoinPath(directory, r.target), ownExecutable) &&
               !MayReplaceUpdater(directory, r, isUpdater);
      })) {
    records.reset();
  }
  if (records && !BucketsAreOurs(directory, *records)) records.reset();
  if (!records) {
    // Unreadable, cut short while it was written (no move was made then), or
    // not the updater's: nothing it names is touched. What cannot be moved
    // away (a link, a folder) is left where it is, and no longer used; what
    // is held may be a journal, which a later run reads.
    if (InspectTarget(journal) == TargetState::kFolder) return Recovery::kSetAside;
    return RetireJournal(directory, journal) == MoveOutcome::kHeld ? Recovery::kUnfinished : Recovery::kSetAside;
  }

  std::vector<RecordState> states;
  states.reserve(records->size());
  bool finishable = true;
  for (const JournalRecord& r : *records) {
    states.push_back(Inspect(directory, r, true));
    finishable = finishable && Finishable(r, states.back());
  }
  // Forward where every staged file is at hand: the new files may already
  // run (the user started the new quorbix.exe), and nothing is left behind.
  MoveOutcome forward = MoveOutcome::kFailed;
  if (finishable) forward = Forward(directory, *records, states);
  if (forward == MoveOutcome::kHeld) return Recovery::kUnfinished;
  const bool ended = forward == MoveOutcome::kMoved || Back(directory, *records);
  if (!ended || RetireJournal(directory, journal) != MoveOutcome::kMoved) return Recovery::kUnfinished;
  return forward == MoveOutcome::kMoved ? Recovery::kFinished : Recovery::kRolledBack;
}

}  // namespace

const char* CommitError::what() const noexcept {
  switch (fault_) {
    case CommitFault::kJournalUnwritable: return "kJournalUnwritable";
    case CommitFault::kNotRestored: return "kNotRestored";
    case CommitFault::kFolderInTargetsPlace: return "kFolderInTargetsPlace";
    case CommitFault::kTargetCameOrWent: return "kTargetCameOrWent";
    case CommitFault::kTargetNotReplaceable: return "kTargetNotReplaceable";
    case CommitFault::kStagedFileNotPlaced: return "kStagedFileNotPlaced";
  }
  return "?";
}

namespace {

// Why the old file at `target` could not be kept: a folder in its place,
// no file there any more, or one that is held or refused.
CommitFault AsideFault(const String& target) {
  switch (InspectTarget(target)) {
    case TargetState::kFolder: return CommitFault::kFolderInTargetsPlace;
    case TargetState::kMissing: return CommitFault::kTargetCameOrWent;
    default: return CommitFault::kTargetNotReplaceable;
  }
}

}  // namespace

void CommitStaged(StagedUpdate& staged, std::chrono::milliseconds patience) {
  const String& directory = staged.directory;
  if (staged.files.empty()) return;
  // Every name below is either a target that stands (found at once) or a
  // new name in a small bucket: no lookup of a name that is not there
  // reads the installation folder, except for a target that is new.
  std::vector<JournalRecord> records;
  records.reserve(staged.files.size());
  for (const StagedFile& file : staged.files) {
    JournalRecord r;
    r.target = file.targetName;
    r.backup = file.bucket + L'/' + RandomBackupName();
    const String& path = file.temporary->Path();
    r.staged = file.bucket + L'/' + path.substr(path.find_last_of(L"/\\") + 1);
    r.hadTarget = file.hadTarget;
    r.stagedSize = file.size;
    r.stagedSha256 = file.sha256;
    r.attributes = file.attributes;
    records.push_back(std::move(r));
  }
  // A journal's name that is taken (by what was left there, not being the
  // updater's) is never written through: the spare name is taken then.
  String journal;
  for (const wchar_t* name : kJournalNames) {
    if (journal.empty() && !PathExists(JoinPath(directory, name))) journal = JoinPath(directory, name);
  }
  if (journal.empty()) throw CommitError(CommitFault::kJournalUnwritable);
  // On the disk before the first move: a run that finds it knows what to undo.
  if (!WriteDurableFile(journal, EncodeJournal(records))) {
    DeleteFileAt(journal);
    throw CommitError(CommitFault::kJournalUnwritable);
  }
  SyncDirectory(directory);

  // The updater's own executable last out and first in: its name stays
  // empty for two renames only, as nothing starts the updater without it.
  std::vector<size_t> order;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!staged.files[i].ownExecutable) order.push_back(i);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (staged.files[i].ownExecutable) order.push_back(i);
  }
  const bool replacesUpdater = order.size() > 0 && staged.files[order.back()].ownExecutable;

  Patience held(patience);
  // The bucket of the backups being made held open (one at a time: with
  // thousands of staged files held, descriptors are short): their names
  // are made in it by its handle, and looked up in it alone.
  String heldName;
  std::unique_ptr<HeldFolder> heldBucket;
  // Every old file kept at its backup name first; only then the new files
  // in, so that after a crash each target's old file is still at hand. The
  // old file gets its backup name as a second name (a hard link), so that
  // its target's name is then replaced in one rename and never stands
  // empty; where the disk has no hard links, or for the running updater
  // (whose name may be moved, never replaced), it is moved to its backup.
  std::vector<bool> linked(records.size(), false);
  for (const size_t i : order) {
    const JournalRecord& r = records[i];
    const String target = JoinPath(directory, r.target);
    const String backup = JoinWorkingPath(directory, r.backup);
    // The new updater checked and held before the old one goes aside, so
    // that nothing (a virus scanner reading the new program) widens the gap.
    if (staged.files[i].ownExecutable &&
        held.Retry([&] { return staged.files[i].temporary->HoldForPlacing(); }) != MoveOutcome::kMoved) {
      Undo(directory, journal, records, CommitFault::kStagedFileNotPlaced);
    }
    if (!r.hadTarget) continue;
    if (heldName != staged.files[i].bucket) {
      heldBucket.reset();
      heldName = staged.files[i].bucket;
      heldBucket = HeldFolder::Open(JoinWorkingPath(directory, heldName));
    }
    // A bucket that cannot be held (no descriptor left for it) is given its
    // backups by path, as before.
    const MoveOutcome kept = held.Retry([&] {
      if (!staged.files[i].ownExecutable) {
        MoveOutcome link = MoveOutcome::kFailed;
        if (heldBucket) link = LinkFileInto(target, *heldBucket, r.backup.substr(r.backup.find_last_of(L'/') + 1));
        if (link == MoveOutcome::kFailed) link = LinkFileTo(target, backup);
        if (link == MoveOutcome::kMoved) linked[i] = true;
        if (link != MoveOutcome::kFailed) return link;
        // A folder is never moved aside; a file that went is not made up.
        if (InspectTarget(target) == TargetState::kFolder) return MoveOutcome::kFailed;
      }
      return MoveFileTo(target, backup, false);
    });
    if (kept != MoveOutcome::kMoved) Undo(directory, journal, records, AsideFault(target));
  }
  // Nothing between the updater's two renames: the folders are made
  // durable once its new file is in.
  if (replacesUpdater) {
    std::rotate(order.begin(), order.end() - 1, order.end());
  } else {
    SyncDirectory(directory);
    for (const String& bucket : staged.buckets) SyncDirectory(JoinWorkingPath(directory, bucket));
  }
  // The installation folder held open: each target's name is looked up in
  // it alone (by its path where it cannot be held so, reached through a link).
  const std::unique_ptr<HeldFolder> folder = HeldFolder::Open(directory);
  for (const size_t i : order) {
    const JournalRecord& r = records[i];
    const String target = JoinPath(directory, r.target);
    // Only the bytes staging wrote and checked take the target's place.
    TemporaryFile& file = *staged.files[i].temporary;
    if (held.Retry([&] { return file.PlaceAt(target, linked[i], folder.get()); }) != MoveOutcome::kMoved) {
      // A new target that someone else's file took meanwhile.
      const bool came = !r.hadTarget && PathExists(target);
      Undo(directory, journal, records, came ? CommitFault::kTargetCameOrWent : CommitFault::kStagedFileNotPlaced);
    }
  }
  SyncDirectory(directory);
  // Staging gave each file its archive attribute already; only the lasting
  // ones are given here, which a staged file must not carry before.
  for (const StagedFile& file : staged.files) {
    const FileAttributes& a = file.attributes;
    if (a.readOnly || a.hidden || a.system) ApplyAttributes(JoinPath(directory, file.targetName), a);
  }

  // The commit is done when the journal is gone; the backups are leftovers
  // from then on, removed as such (RemoveLeftoverTemporaryFiles) once the
  // host application runs again: never what a link among them points to.
  RemoveJournal(directory, journal);
  // So are the buckets, emptied or not: none is looked at while the host
  // application is down.
  staged.buckets.clear();
}

void HoldStagedFiles(StagedUpdate& staged) {
  for (StagedFile& file : staged.files) {
    if (file.temporary->HoldForPlacing(true) != MoveOutcome::kMoved) return;
  }
}

Recovery FinishInterruptedCommit(const String& directory, const String& ownExecutable,
                                 const UpdaterCheck& isUpdater) {
  // Of the two names' outcomes the one that tells most: a journal that
  // stays, then a commit ended, then one set aside.
  const auto weight = [](Recovery r) {
    switch (r) {
      case Recovery::kNothing: return 0;
      case Recovery::kSetAside: return 1;
      case Recovery::kFinished:
      case Recovery::kRolledBack: return 2;
      case Recovery::kUnfinished: return 3;
    }
    return 3;
  };
  Recovery outcome = Recovery::kNothing;
  for (const wchar_t* name : kJournalNames) {
    const Recovery ended = EndJournal(directory, JoinPath(directory, name), ownExecutable, isUpdater);
    if (weight(ended) > weight(outcome)) outcome = ended;
  }
  return outcome;
}

}  // namespace archive
