#include "archive/commit.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "archive/journal.h"
#include "archive/temp_name.h"

namespace archive {

namespace {

// The longest journal a run reads back: far beyond what any archive's
// entries give.
constexpr size_t kJournalLimit = 256u << 20;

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

// Puts every target of `records` back as the journal found it: a backup
// goes back over its target, a target that had no file loses the staged
// file that took its place, and staged files still waiting are removed.
// Each step looks at what is on the disk, so it may run again after a kill.
bool Restore(const String& directory, const std::vector<JournalRecord>& records) {
  bool whole = true;
  Patience patience(std::chrono::milliseconds(2000));
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    const String target = JoinPath(directory, r->target);
    const String backup = JoinPath(directory, r->backup);
    const String staged = JoinPath(directory, r->staged);
    if (r->hadTarget) {
      if (PathExists(backup) && patience.Move(backup, target, true) != MoveOutcome::kMoved) whole = false;
    } else if (!PathExists(staged) && PathExists(target)) {
      if (!DeleteFileAt(target)) whole = false;
    }
    DeleteFileAt(staged);
  }
  SyncDirectory(directory);
  return whole;
}

void RemoveJournal(const String& directory) {
  DeleteFileAt(JoinPath(directory, kJournalName));
  SyncDirectory(directory);
}

// Undoes the moves made so far and fails the commit.
[[noreturn]] void Undo(const String& directory, const std::vector<JournalRecord>& records, CommitFault why) {
  if (Restore(directory, records)) RemoveJournal(directory);
  throw CommitError(why);
}

}  // namespace

const char* CommitError::what() const noexcept {
  switch (fault_) {
    case CommitFault::kJournalUnwritable: return "kJournalUnwritable";
    case CommitFault::kJournalUnreadable: return "kJournalUnreadable";
    case CommitFault::kNotRestored: return "kNotRestored";
    case CommitFault::kFolderInTargetsPlace: return "kFolderInTargetsPlace";
    case CommitFault::kTargetCameOrWent: return "kTargetCameOrWent";
    case CommitFault::kTargetNotReplaceable: return "kTargetNotReplaceable";
    case CommitFault::kStagedFileNotPlaced: return "kStagedFileNotPlaced";
  }
  return "?";
}

void CommitStaged(StagedUpdate& staged, std::chrono::milliseconds patience) {
  const String& directory = staged.directory;
  if (staged.files.empty()) return;
  std::vector<JournalRecord> records;
  records.reserve(staged.files.size());
  for (const StagedFile& file : staged.files) {
    JournalRecord r;
    r.target = file.targetName;
    r.backup = RandomBackupName();
    const String& path = file.temporary->Path();
    r.staged = path.substr(path.find_last_of(L"/\\") + 1);
    r.hadTarget = PathExists(JoinPath(directory, r.target));
    records.push_back(std::move(r));
  }
  // On the disk before the first move: a run that finds it knows what to undo.
  if (!WriteDurableFile(JoinPath(directory, kJournalName), EncodeJournal(records))) {
    DeleteFileAt(JoinPath(directory, kJournalName));
    throw CommitError(CommitFault::kJournalUnwritable);
  }
  SyncDirectory(directory);

  Patience held(patience);
  // Every old file to its backup name first; only then the new files in, so
  // that after a crash each target's old file is still at hand.
  for (const JournalRecord& r : records) {
    const String target = JoinPath(directory, r.target);
    if (InspectTarget(target) == TargetState::kFolder) Undo(directory, records, CommitFault::kFolderInTargetsPlace);
    if (PathExists(target) != r.hadTarget) Undo(directory, records, CommitFault::kTargetCameOrWent);
    if (r.hadTarget && held.Move(target, JoinPath(directory, r.backup), false) != MoveOutcome::kMoved) {
      Undo(directory, records, CommitFault::kTargetNotReplaceable);
    }
  }
  SyncDirectory(directory);
  for (size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    // Only the bytes staging wrote and checked take the target's place.
    TemporaryFile& file = *staged.files[i].temporary;
    if (held.Retry([&] { return file.PlaceAt(JoinPath(directory, r.target)); }) != MoveOutcome::kMoved) {
      Undo(directory, records, CommitFault::kStagedFileNotPlaced);
    }
  }
  SyncDirectory(directory);
  for (const StagedFile& file : staged.files) ApplyAttributes(JoinPath(directory, file.targetName), file.attributes);

  // The commit is done when the journal is gone; the backups are leftovers
  // from then on.
  RemoveJournal(directory);
  for (const JournalRecord& r : records) {
    if (r.hadTarget) DeleteFileAt(JoinPath(directory, r.backup));
  }
}

void RestoreInterruptedCommit(const String& directory) {
  const String journal = JoinPath(directory, kJournalName);
  if (!PathExists(journal)) return;
  const std::optional<std::string> bytes = ReadSmallFile(journal, kJournalLimit);
  if (!bytes) throw CommitError(CommitFault::kJournalUnreadable);
  // A journal cut short was being written: no move had been made.
  const std::optional<std::vector<JournalRecord>> records = DecodeJournal(*bytes);
  if (records && !Restore(directory, *records)) throw CommitError(CommitFault::kNotRestored);
  RemoveJournal(directory);
}

}  // namespace archive
