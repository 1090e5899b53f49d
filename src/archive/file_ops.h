#pragma once
// The file operations of unpacking and removing the update archive that
// differ by platform: Win32 functions on Windows, POSIX ones natively (where
// read-only means no write permission, and hidden and system do not exist).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "archive/archive_error.h"
#include "archive/sha256.h"
#include "archive/zip_entry.h"
#include "framework/text.h"

namespace archive {

// A file operation the system refused.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `name` inside `directory`, with the platform's separator.
String JoinPath(const String& directory, const String& name);

// What others may do with the archive while it is open.
enum class ArchiveSharing {
  kReadAndWrite,  // read and write it, but not delete or rename it
  kReadOnly,      // only read it: what is checked stays what is read
};

// The update archive, open for reading.
class ArchiveFile {
 public:
  // Raises ArchiveError with Fault::kFileNotFound when there is no file at
  // `path` (or a folder), Fault::kReadError when it cannot be opened for
  // reading.
  static std::unique_ptr<ArchiveFile> Open(const String& path, ArchiveSharing sharing = ArchiveSharing::kReadAndWrite);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // nullopt when the size cannot be read.
  std::optional<uint64_t> Size() const;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  // Throws FileError when the read fails.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const;

  struct Impl;
  explicit ArchiveFile(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The existing file at an entry's target, opened the way the unpacking writes
// it (for writing, others may only read): the check that it may be replaced,
// made before the entry is decoded and again right before it is replaced.
// Empty when there is no file.
class TargetLock {
 public:
  // nullopt when the existing file may not be replaced: it is read-only,
  // hidden, a system file or a directory, or it cannot be opened so (for
  // example because a running program holds it).
  static std::optional<TargetLock> Acquire(const String& path);
  TargetLock(TargetLock&&) noexcept;
  TargetLock& operator=(TargetLock&&) noexcept;
  ~TargetLock();
  void Release();

  struct Impl;
  explicit TargetLock(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class HeldFolder;

// How a move went.
enum class MoveOutcome {
  kMoved,
  kHeld,    // another program holds the file or its place: worth another try
  kFailed,  // anything else
};

// A new file near its target (in the working folder, or beside it) that takes
// the target's place only when it is complete and on the disk. Removed when
// destroyed before that.
class TemporaryFile {
 public:
  // Created exclusively in `directory` under a fresh name "~qx<random>.tmp",
  // never `avoidName`; nullptr when no such file can be created.
  static std::unique_ptr<TemporaryFile> Create(const String& directory, const String& avoidName);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const String& Path() const;
  // Writes all bytes; throws FileError otherwise (a full disk included).
  void Write(const uint8_t* data, size_t size);
  // The last-write time from a DOS date and time read as local time; an
  // invalid date or a failure leaves the time as it is.
  void SetLastWriteTime(uint16_t dosDate, uint16_t dosTime);
  // Sets or clears the archive attribute (Windows; nothing natively), so
  // that a file without lasting attributes (read-only, hidden, system) has
  // its entry's attributes when it takes its target's place; a failure
  // leaves them as they are.
  void SetArchiveAttribute(bool archive);
  // Flushes the file's data to the disk (FlushFileBuffers, fsync); false when
  // that fails. An empty file has no data to flush. The file stays open by
  // the handle that wrote it, which lets no other program write, delete or
  // move it (natively: while descriptors are plenty; otherwise it is
  // closed), so that HoldForPlacing need not read it again.
  bool FinishWriting();
  // Closes the file if it is still open, for a check that opens it by its
  // path; HoldForPlacing then reads it through again.
  void Close();
  // The SHA-256 of every byte written, once FinishWriting has succeeded.
  const Sha256Digest& WrittenSha256() const;
  // The file has been moved away by its path: it is no longer removed.
  void MarkPlaced();
  // Moves the flushed file into the free place `target` (a name in the same
  // folder), only while it holds exactly the bytes written to it: it must
  // still be this regular file of its own name in its folder, held so that
  // no other program may write or move it, and it is moved by that very
  // handle. A file kept open since its creation is held already (its length
  // and times, which a write past the handle would change, are compared);
  // any other is opened again without following a link, checked, held, read
  // through and its SHA-256 compared with that of the written bytes. kHeld
  // when another program holds it just now; kFailed when it changed, is no
  // longer ours, or the move fails (the file is then removed with this
  // object).
  // With `replace` it takes the place of the file at `target` in the same
  // one rename (that file must be kept elsewhere already: a hard link).
  // Where `folder` holds the target's folder open, the target's name is
  // looked up in it alone.
  MoveOutcome PlaceAt(const String& target, bool replace = false, const HeldFolder* folder = nullptr);
  // The first half of PlaceAt ahead of time: checked and held as PlaceAt
  // does, so that PlaceAt then only moves it by that handle. For a move that
  // must follow another one at once. `ahead` of the commit it is held only
  // while descriptors are plenty (natively; kFailed otherwise), so that the
  // commit has its own.
  MoveOutcome HoldForPlacing(bool ahead = false);
  // Closes the file if still open and moves it over `target`, replacing an
  // existing file; on Windows the move is written through to the disk,
  // natively SyncDirectory makes it durable. false when closing or the move
  // fails; the temporary file is then removed with this object, as in every
  // case where it has not taken its place.
  bool ReplaceTarget(const String& target);

  struct Impl;
  explicit TemporaryFile(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes the renames in `directory` durable where the system needs the
// directory itself flushed for that (natively: fsync of the directory); a
// failure is ignored.
void SyncDirectory(const String& directory);

// Removes the temporary files ("~qx<random>.tmp") and backups
// ("~qx<random>.bak") that an unpacking killed before its end, or a commit
// that succeeded, left in `directory` and in the buckets of its working
// folder (kWorkingFolderName), then the emptied buckets and the working
// folder: regular files of exactly these patterns, never a link or what it
// points to, and only folders that are ours (IsOwnFolder); failures are
// ignored.
void RemoveLeftoverTemporaryFiles(const String& directory);

// Makes the folder `path` if nothing stands there; true when a folder of
// ours stands there then (IsOwnFolder).
bool MakeOwnFolder(const String& path);

// Whether `path` is a folder standing under that very name in its parent
// folder: no link or reparse point, nor reached through one.
bool IsOwnFolder(const String& path);

// Removes the folder `path` when it is empty; anything else is ignored.
void RemoveFolderIfEmpty(const String& path);

// A folder of ours held open, so that names are made in it by its handle
// where the system looks a whole path up dearly for each name (Wine): its
// path is not looked up again, and a link put in its place meanwhile changes
// nothing. Natively, where a path is looked up cheaply, it only stands for
// the folder's checked path.
class HeldFolder {
 public:
  // nullptr when `path` is no folder of ours (IsOwnFolder) or cannot be
  // opened.
  static std::unique_ptr<HeldFolder> Open(const String& path);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  struct Impl;
  explicit HeldFolder(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Gives the file `from` a second name `name` in `folder` (a hard link, on
// the same disk), so that `from`'s name can then be replaced in one rename
// with the file kept. The file is opened as its name's replacement needs
// it, and linked by that handle: kHeld when another program holds it just
// now (its name could not be replaced either); kFailed otherwise (also
// where the disk has no hard links, or `name` is taken).
MoveOutcome LinkFileInto(const String& from, const HeldFolder& folder, const String& name);

// The same with the second name given as the path `to`, looked up whole: for
// where a folder cannot be held (no descriptor left for it).
MoveOutcome LinkFileTo(const String& from, const String& to);

// What stands at an entry's target before it is staged.
enum class TargetState {
  kMissing,      // no file there
  kReplaceable,  // a file that may be replaced (perhaps held open just now)
  kKept,         // a file that stays: read-only, hidden, system, unwritable
  kFolder,       // a folder (or anything else that is no file)
};
TargetState InspectTarget(const String& path);

// Moves the file `from` to `to` (a name in the same directory), replacing a
// file at `to` when `replace`; written through to the disk (Windows), or
// followed by SyncDirectory (natively). A name is moved as a name: a link
// goes as the link, never what it points to. When `from` has one of the
// updater's working names, it must be a regular file of that very name in
// that folder (kFailed otherwise).
MoveOutcome MoveFileTo(const String& from, const String& to, bool replace);

// Whether anything stands at `path` (a link is not followed).
bool PathExists(const String& path);

// Deletes the file at `path`, opened without following a link, and only
// when it is a regular file standing under that very name in that folder
// (one name of a hard-linked file goes, the file stays under its others).
// false when something is still there: a link of that name (left as it is,
// and what it points to untouched), a folder, or a file that cannot go.
bool DeleteFileAt(const String& path);

// Writes `bytes` into a new file at `path`, flushes it to the disk and closes
// it; false on any failure. A file there is deleted first as DeleteFileAt
// does, and the new one is created exclusively: nothing is ever written
// through an existing file or a link.
bool WriteDurableFile(const String& path, const std::string& bytes);

// The whole file at `path` when it holds at most `limit` bytes; nullopt when
// it is missing, longer, unreadable, or no regular file of that very name in
// that folder (a link is not followed).
std::optional<std::string> ReadSmallFile(const String& path, size_t limit);

// Whether `a` and `b` both open one existing file, however each names it.
bool SameFile(const String& a, const String& b);

// SameFile for a file `unchanging` that nothing writes meanwhile (the
// running updater's image): a file of another length or other times is
// told apart from it without asking its volume.
bool SameUnchangingFile(const String& path, const String& unchanging);

// The allocation unit of the disk that holds `directory`; nullopt when the
// system cannot tell.
std::optional<uint64_t> ClusterBytes(const String& directory);

// Whether two paths name the same file by their text (letter case ignored
// as FileNameCaseKey ignores it, where the file system ignores it).
bool SamePathText(const String& a, const String& b);

// Gives a file exactly these attributes; a failure is ignored.
void ApplyAttributes(const String& path, const FileAttributes& attributes);

// Deletes the file at `path` as DeleteFileAt does; when that fails and the
// path is a directory link, removes the link. Reports nothing.
void RemoveFileOrDirectoryLink(const String& path);

}  // namespace archive
