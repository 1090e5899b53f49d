// The native build's file operations. Windows semantics that the unpacking
// relies on are kept where POSIX can express them: a file without write
// permission counts as read-only, and such a file is not deleted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>

#include "archive/file_ops.h"
#include "archive/temp_name.h"
#include "framework/posix/descriptor.h"

namespace archive {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

std::string Native(const String& path) { return StringToUtf8(path); }

using posix::Descriptor;

// A directory listing from opendir(3).
struct DirectoryListTraits {
  using Type = DIR*;
  static Type None() { return nullptr; }
  static bool Close(Type dir) { return ::closedir(dir) == 0; }
};

}  // namespace

String JoinPath(const String& directory, const String& name) {
  if (directory.empty()) return name;
  if (directory.back() == L'/') return directory + name;
  return directory + L'/' + name;
}

// Natively a path is looked up cheaply: the names in a held folder are
// made by its path, as everywhere else.
struct HeldFolder::Impl {
  String path;
};

// Archive file -------------------------------------------------------------

struct ArchiveFile::Impl {
  Descriptor fd;
};

ArchiveFile::ArchiveFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveFile::~ArchiveFile() = default;

// No share modes here: the held archive is the one open descriptor.
std::unique_ptr<ArchiveFile> ArchiveFile::Open(const String& path, ArchiveSharing) {
  Descriptor fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    throw ArchiveError(missing ? Fault::kFileNotFound : Fault::kReadError, path);
  }
  struct stat st {};
  // Only a regular file can be an archive; a directory is no file at all.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw ArchiveError(S_ISDIR(st.st_mode) ? Fault::kFileNotFound : Fault::kReadError, path);
  }
  auto impl = std::make_unique<Impl>();
  impl->fd = std::move(fd);
  return std::make_unique<ArchiveFile>(std::move(impl));
}

std::optional<uint64_t> ArchiveFile::Size() const {
  struct stat st {};
  if (::fstat(impl_->fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

size_t ArchiveFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
  size_t done = 0;
  while (done < size) {
    if (offset + done > static_cast<uint64_t>(LLONG_MAX)) break;
    const ssize_t n = ::pread(impl_->fd.get(), buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("archive read failed");
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Target lock --------------------------------------------------------------

struct TargetLock::Impl {
  Descriptor fd;
};

TargetLock::TargetLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TargetLock::TargetLock(TargetLock&&) noexcept = default;
TargetLock& TargetLock::operator=(TargetLock&&) noexcept = default;
TargetLock::~TargetLock() = default;

void TargetLock::Release() { impl_->fd.reset(); }

std::optional<TargetLock> TargetLock::Acquire(const String& path) {
  auto impl = std::make_unique<Impl>();
  const std::string native = Native(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    if (errno == ENOENT) return TargetLock(std::move(impl));
    return std::nullopt;
  }
  // Anything but a writable regular file stays as it is (a FIFO would also
  // block the opening).
  if (!S_ISREG(st.st_mode) || (st.st_mode & kAnyWrite) == 0) return std::nullopt;
  impl->fd.reset(::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!impl->fd.valid()) return std::nullopt;
  return TargetLock(std::move(impl));
}

// Temporary file -----------------------------------------------------------

namespace {

// Whether the descriptor `fd` leaves at least half the process's descriptors
// for everything else (the journal, the folders): only then is a staged file
// kept open until the commit.
bool LeavesHalfTheDescriptors(int fd) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && static_cast<rlim_t>(fd) < limit.rlim_cur / 2;
}

}  // namespace

struct TemporaryFile::Impl {
  String path;
  Descriptor fd;
  Sha256 hash;            // of the bytes written
  Sha256Digest written{};  // their digest, once the file is complete
  bool fresh = false;      // `fd` is the descriptor that wrote it, open since its creation
  struct stat complete {};  // its length and times once complete, while fresh
  bool held = false;        // `fd` is the checked descriptor of the file PlaceAt moves
  bool placed = false;
};

TemporaryFile::TemporaryFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TemporaryFile::~TemporaryFile() {
  impl_->fd.reset();
  // As every other deletion of the updater's own files: a link put in its
  // place stays, as on Windows.
  if (!impl_->placed) DeleteFileAt(impl_->path);
}

std::unique_ptr<TemporaryFile> TemporaryFile::Create(const String& directory, const String& avoidName) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const String path = JoinPath(directory, RandomTemporaryName(avoidName));
    Descriptor fd(::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.valid()) {
      auto impl = std::make_unique<Impl>();
      impl->path = path;
      impl->fd = std::move(fd);
      return std::make_unique<TemporaryFile>(std::move(impl));
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

const String& TemporaryFile::Path() const { return impl_->path; }

void TemporaryFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(impl_->fd.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError("temporary file write failed");
    impl_->hash.Update(data, static_cast<size_t>(n));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void TemporaryFile::SetLastWriteTime(uint16_t dosDate, uint16_t dosTime) {
  std::tm local{};
  local.tm_year = 80 + (dosDate >> 9);
  local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  local.tm_mday = dosDate & 0x1F;
  local.tm_hour = dosTime >> 11;
  local.tm_min = (dosTime >> 5) & 0x3F;
  local.tm_sec = (dosTime & 0x1F) * 2;
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 || local.tm_min > 59 ||
      local.tm_sec > 59) {
    return;
  }
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  ::futimens(impl_->fd.get(), times);
}

// No archive attribute here.
void TemporaryFile::SetArchiveAttribute(bool) {}

const Sha256Digest& TemporaryFile::WrittenSha256() const { return impl_->written; }

bool TemporaryFile::FinishWriting() {
  struct stat& st = impl_->complete;
  const bool stated = ::fstat(impl_->fd.get(), &st) == 0;
  const bool flushed = (stated && st.st_size == 0) || ::fsync(impl_->fd.get()) == 0;
  impl_->written = impl_->hash.Finish();
  // Kept open while descriptors are plenty; a write by its path changes its
  // length or times, which HoldForPlacing compares (no share modes here).
  impl_->fresh = flushed && stated && LeavesHalfTheDescriptors(impl_->fd.get());
  if (impl_->fresh) return true;
  return impl_->fd.close() && flushed;
}

void TemporaryFile::Close() {
  impl_->fd.reset();
  impl_->fresh = false;
  impl_->held = false;
}

void TemporaryFile::MarkPlaced() {
  impl_->fd.reset();
  impl_->placed = true;
}

bool TemporaryFile::ReplaceTarget(const String& target) {
  if (!impl_->fd.close()) return false;
  if (::rename(Native(impl_->path).c_str(), Native(target).c_str()) != 0) return false;
  impl_->placed = true;
  return true;
}

namespace {

// The SHA-256 of the whole file open as `fd`, read from its start; nullopt
// when it cannot be read.
std::optional<Sha256Digest> DigestOf(int fd) {
  Sha256 hash;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[1u << 16]);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.get(), 1u << 16, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.Update(buffer.get(), static_cast<size_t>(n));
    at += n;
  }
  return hash.Finish();
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// No share modes here: the digest, read through the descriptor of the very
// file that is then renamed, is what keeps the bytes the checked ones; for
// the descriptor that wrote it, its unchanged inode, length and times.
MoveOutcome TemporaryFile::HoldForPlacing(bool ahead) {
  if (impl_->held) return MoveOutcome::kMoved;
  const std::string path = Native(impl_->path);
  if (impl_->fresh) {
    // Written by this descriptor alone unless its length or times say
    // otherwise; it has to be the file of its name still.
    impl_->fresh = false;
    struct stat opened {};
    struct stat named {};
    if (::fstat(impl_->fd.get(), &opened) != 0 || opened.st_nlink != 1 || ::lstat(path.c_str(), &named) != 0 ||
        !S_ISREG(named.st_mode) || !SameInode(named, opened)) {
      return MoveOutcome::kFailed;
    }
    const struct stat& complete = impl_->complete;
    if (opened.st_size == complete.st_size && SameTime(opened.st_mtim, complete.st_mtim) &&
        SameTime(opened.st_ctim, complete.st_ctim)) {
      impl_->held = true;
      return MoveOutcome::kMoved;
    }
    // Otherwise its bytes are read through as any closed file's.
  }
  impl_->fd.reset();
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return MoveOutcome::kFailed;
  // Too few descriptors left to hold it ahead: the commit checks it when
  // the files before it have been placed and let go.
  if (ahead && !LeavesHalfTheDescriptors(fd.get())) return MoveOutcome::kFailed;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
    return MoveOutcome::kFailed;
  }
  const std::optional<Sha256Digest> now = DigestOf(fd.get());
  if (!now || *now != impl_->written) return MoveOutcome::kFailed;
  impl_->fd = std::move(fd);
  impl_->held = true;
  return MoveOutcome::kMoved;
}

MoveOutcome TemporaryFile::PlaceAt(const String& target, bool replace, const HeldFolder*) {
  const MoveOutcome held = HoldForPlacing();
  if (held != MoveOutcome::kMoved) return held;
  // Without share modes the name is checked again: still the very file
  // whose bytes were read, under its own name alone.
  const std::string path = Native(impl_->path);
  struct stat opened {};
  struct stat named {};
  if (::fstat(impl_->fd.get(), &opened) != 0 || opened.st_nlink != 1 || ::lstat(path.c_str(), &named) != 0 ||
      !SameInode(named, opened)) {
    return MoveOutcome::kFailed;
  }
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, Native(target).c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
    return errno == EPERM || errno == EACCES || errno == EBUSY ? MoveOutcome::kHeld : MoveOutcome::kFailed;
  }
  impl_->fd.reset();
  impl_->held = false;
  impl_->placed = true;
  return MoveOutcome::kMoved;
}

void SyncDirectory(const String& directory) {
  Descriptor fd(::open(Native(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

namespace {

// Removes the regular files of the updater's temporary and backup patterns
// in `directory`.
void RemoveWorkingFilesIn(const std::string& native) {
  const handles::ScopedHandle<DirectoryListTraits> dir(::opendir(native.c_str()));
  if (!dir) return;
  while (const dirent* item = ::readdir(dir.get())) {
    const String name = Utf8ToString(item->d_name);
    if (!IsTemporaryName(name) && !IsBackupName(name)) continue;
    const std::string path = native + "/" + item->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

}  // namespace

void RemoveLeftoverTemporaryFiles(const String& directory) {
  RemoveWorkingFilesIn(Native(directory));
  const String working = JoinPath(directory, kWorkingFolderName);
  if (!IsOwnFolder(working)) return;
  {
    const handles::ScopedHandle<DirectoryListTraits> dir(::opendir(Native(working).c_str()));
    if (!dir) return;
    while (const dirent* item = ::readdir(dir.get())) {
      const String bucket = String(kWorkingFolderName) + L'/' + Utf8ToString(item->d_name);
      if (!IsJournalWorkingPath(bucket + L"/~qx0000000000000000.tmp", false)) continue;
      const String path = JoinWorkingPath(directory, bucket);
      if (!IsOwnFolder(path)) continue;
      RemoveWorkingFilesIn(Native(path));
      RemoveFolderIfEmpty(path);
    }
  }
  RemoveFolderIfEmpty(working);
}

bool IsOwnFolder(const String& path) {
  struct stat st {};
  return ::lstat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOwnFolder(const String& path) {
  if (::mkdir(Native(path).c_str(), 0777) != 0 && errno != EEXIST) return false;
  return IsOwnFolder(path);
}

void RemoveFolderIfEmpty(const String& path) {
  if (IsOwnFolder(path)) ::rmdir(Native(path).c_str());
}

HeldFolder::HeldFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFolder::~HeldFolder() = default;

std::unique_ptr<HeldFolder> HeldFolder::Open(const String& path) {
  if (!IsOwnFolder(path)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  return std::make_unique<HeldFolder>(std::move(impl));
}

MoveOutcome LinkFileTo(const String& from, const String& to) {
  // linkat without AT_SYMLINK_FOLLOW links a link as the link.
  if (::linkat(AT_FDCWD, Native(from).c_str(), AT_FDCWD, Native(to).c_str(), 0) == 0) return MoveOutcome::kMoved;
  return errno == EBUSY || errno == ETXTBSY ? MoveOutcome::kHeld : MoveOutcome::kFailed;
}

MoveOutcome LinkFileInto(const String& from, const HeldFolder& folder, const String& name) {
  return LinkFileTo(from, JoinPath(folder.impl().path, name));
}

// Staging and commit ---------------------------------------------------------

TargetState InspectTarget(const String& path) {
  struct stat st {};
  if (::lstat(Native(path).c_str(), &st) != 0) return errno == ENOENT ? TargetState::kMissing : TargetState::kKept;
  // A link is replaced as a link, as the rename does.
  if (S_ISLNK(st.st_mode)) return TargetState::kReplaceable;
  if (S_ISDIR(st.st_mode)) return TargetState::kFolder;
  if (!S_ISREG(st.st_mode)) return TargetState::kFolder;
  return (st.st_mode & kAnyWrite) == 0 ? TargetState::kKept : TargetState::kReplaceable;
}

MoveOutcome MoveFileTo(const String& from, const String& to, bool replace) {
  const std::string target = Native(to);
  struct stat st {};
  if (IsWorkingName(Utf8ToString(Native(from).substr(Native(from).find_last_of('/') + 1))) &&
      (::lstat(Native(from).c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
    return MoveOutcome::kFailed;
  }
  if (!replace && ::lstat(target.c_str(), &st) == 0) return MoveOutcome::kFailed;
  if (::rename(Native(from).c_str(), target.c_str()) == 0) return MoveOutcome::kMoved;
  // An immutable file or a busy mount point: someone else's hold.
  return errno == EPERM || errno == EACCES || errno == EBUSY || errno == ETXTBSY ? MoveOutcome::kHeld
                                                                                   : MoveOutcome::kFailed;
}

bool PathExists(const String& path) {
  struct stat st {};
  return ::lstat(Native(path).c_str(), &st) == 0;
}

// The unlink itself never follows a link; a link is still left standing, as
// on Windows, where the system may follow it on opening.
bool DeleteFileAt(const String& path) {
  const std::string native = Native(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  return ::unlink(native.c_str()) == 0 || errno == ENOENT;
}

bool WriteDurableFile(const String& path, const std::string& bytes) {
  if (!DeleteFileAt(path)) return false;
  Descriptor fd(::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666));
  if (!fd.valid()) return false;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
  }
  const bool flushed = ::fsync(fd.get()) == 0;
  return fd.close() && flushed;
}

std::optional<std::string> ReadSmallFile(const String& path, size_t limit) {
  Descriptor fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}

std::optional<uint64_t> ClusterBytes(const String& directory) {
  struct statvfs info {};
  if (::statvfs(Native(directory).c_str(), &info) != 0 || info.f_frsize == 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_frsize);
}

bool SamePathText(const String& a, const String& b) { return a == b; }

bool SameFile(const String& a, const String& b) {
  struct stat statA {};
  struct stat statB {};
  return ::stat(Native(a).c_str(), &statA) == 0 && ::stat(Native(b).c_str(), &statB) == 0 && SameInode(statA, statB);
}

bool SameUnchangingFile(const String& path, const String& unchanging) { return SameFile(path, unchanging); }

// Attributes and removal ---------------------------------------------------

void ApplyAttributes(const String& path, const FileAttributes& attributes) {
  if (!attributes.readOnly) return;  // a new file is writable; hidden and system do not exist here
  const std::string native = Native(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0) ::chmod(native.c_str(), st.st_mode & ~kAnyWrite & 07777);
}

void RemoveFileOrDirectoryLink(const String& path) {
  const std::string native = Native(path);
  struct stat st {};
  // Windows does not delete a read-only file.
  if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kAnyWrite) == 0) {
    errno = EACCES;
    return;
  }
  // A directory link goes as the link; any other link stays, as DeleteFileAt
  // leaves it.
  if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ::unlink(native.c_str());
    return;
  }
  DeleteFileAt(path);
}

}  // namespace archive
