// The Windows file operations, with the share modes the unpacking promises:
// the archive is read while others may read and write it (not delete it), a
// target is written while others may only read it.
#include "framework/win32/win32_api.h"
#include "install/file_ops.h"
#include "install/temp_name.h"

namespace install {

namespace {

// Cap on one ReadFile or WriteFile request, since each counts bytes in a DWORD; a 3 GiB read is
// split into three calls of 1 GiB each.
constexpr DWORD kMaxTransfer = 1u << 30;
// Attributes of an existing target that make TargetLock::Acquire refuse it, even when the open for
// writing succeeded.
constexpr DWORD kRefusedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

}  // namespace

// Adds a backslash only when `directory` does not already end in a separator or a drive colon:
// "C:" and "a" give "C:a", "C:\dir" and "a" give "C:\dir\a"; an empty directory yields the bare
// name.
String JoinPath(const String& directory, const String& name) {
  if (directory.empty()) return name;
  const wchar_t last = directory.back();
  if (last == L'\\' || last == L'/' || last == L':') return directory + name;
  return directory + L'\\' + name;
}

// Archive file -------------------------------------------------------------

struct ArchiveFile::Impl {
  win32::Handle file;
};

ArchiveFile::ArchiveFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveFile::~ArchiveFile() = default;

// Returns nullptr on any failure, but sets `missing` only for a missing file or path, so a caller
// can tell absence from a sharing violation or denied access. Delete sharing is not granted, so
// the archive cannot be removed while open.
std::unique_ptr<ArchiveFile> ArchiveFile::Open(const String& path, bool& missing) {
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  missing = false;
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  return std::make_unique<ArchiveFile>(std::move(impl));
}

std::optional<uint64_t> ArchiveFile::Size() const {
  LARGE_INTEGER size{};
  // A negative size counts as failure, so the cast to unsigned cannot wrap.
  if (!::GetFileSizeEx(impl_->file.get(), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

// Positional reads through the OVERLAPPED offset, so no shared file pointer is moved. Loops until
// `size` bytes are read or the file ends; the count returned is short only at end of file, and
// every other failure throws FileError.
size_t ArchiveFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
  size_t done = 0;
  while (done < size) {
    // The 64-bit position is split into two DWORDs: 0x100000010 gives OffsetHigh 1 and Offset
    // 0x10.
    const uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = size - done > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size - done);
    DWORD got = 0;
    if (!::ReadFile(impl_->file.get(), buffer + done, want, &got, &where)) {
      // A read at or past the end with an explicit offset reports ERROR_HANDLE_EOF; that is end of
      // data, not an error.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw FileError("archive read failed");
    }
    // Zero bytes is also end of data; without this break the loop would never end.
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Target lock --------------------------------------------------------------

struct TargetLock::Impl {
  win32::Handle file;
};

TargetLock::TargetLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TargetLock::TargetLock(TargetLock&&) noexcept = default;
TargetLock& TargetLock::operator=(TargetLock&&) noexcept = default;
TargetLock::~TargetLock() = default;

// Closes the handle so that others may write the target again.
void TargetLock::Release() { impl_->file.reset(); }

// Opens an existing target for writing while sharing only reading, so no other process can write
// or delete it while the lock lives. A target that does not exist still yields a lock, one without
// a handle; any other open failure, or a refused attribute, yields nullopt.
std::optional<TargetLock> TargetLock::Acquire(const String& path) {
  auto impl = std::make_unique<Impl>();
  impl->file.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl->file) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return TargetLock(std::move(impl));
    return std::nullopt;
  }
  // Read from the open file: the attributes are what a writer is refused
  // for, even where the system would let this process write (Wine as root).
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(impl->file.get(), &info)) return std::nullopt;
  if ((info.dwFileAttributes & kRefusedAttributes) != 0) return std::nullopt;
  return TargetLock(std::move(impl));
}

// Temporary file -----------------------------------------------------------

struct TemporaryFile::Impl {
  String path;
  win32::Handle file;
  // Set once the file has been moved onto its target; the destructor then leaves it alone.
  bool placed = false;
};

TemporaryFile::TemporaryFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The handle is closed first: it grants no delete sharing, so DeleteFileW would fail while it is
// open. A failed delete is ignored and left to RemoveLeftoverTemporaryFiles.
TemporaryFile::~TemporaryFile() {
  impl_->file.reset();
  if (!impl_->placed) ::DeleteFileW(impl_->path.c_str());
}

// CREATE_NEW never opens an existing file. Only a name clash leads to another random name; any
// other error returns nullptr at once, as does running through every attempt.
std::unique_ptr<TemporaryFile> TemporaryFile::Create(const String& directory, const String& avoidName) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const String path = JoinPath(directory, RandomTemporaryName(avoidName));
    win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file) {
      auto impl = std::make_unique<Impl>();
      impl->path = path;
      impl->file = std::move(file);
      return std::make_unique<TemporaryFile>(std::move(impl));
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

const String& TemporaryFile::Path() const { return impl_->path; }

void TemporaryFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD written = 0;
    // WriteFile may write less than asked, so the loop goes on from where it stopped; zero bytes
    // written would loop forever and is treated as failure.
    if (!::WriteFile(impl_->file.get(), data, want, &written, nullptr) || written == 0) {
      throw FileError("temporary file write failed");
    }
    data += written;
    size -= written;
  }
}

// DOS date and time are local time and are turned into UTC for SetFileTime; only the last-write
// time changes, and a failed conversion or set is ignored.
void TemporaryFile::SetLastWriteTime(uint16_t dosDate, uint16_t dosTime) {
  FILETIME local{};
  FILETIME utc{};
  if (::DosDateTimeToFileTime(dosDate, dosTime, &local) && ::LocalFileTimeToFileTime(&local, &utc)) {
    ::SetFileTime(impl_->file.get(), nullptr, nullptr, &utc);
  }
}

// The handle is closed even when the flush fails; the result tells only whether the flush
// succeeded.
bool TemporaryFile::FlushAndClose() {
  const bool flushed = ::FlushFileBuffers(impl_->file.get()) != 0;
  impl_->file.reset();
  return flushed;
}

// The handle must be closed before the move, since the open handle shares no deletion and the
// rename would fail. Write-through makes the call return only once the move is on disk. On failure
// `placed` stays false and the destructor deletes the temporary file.
bool TemporaryFile::ReplaceTarget(const String& target) {
  impl_->file.reset();
  if (!::MoveFileExW(impl_->path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  impl_->placed = true;
  return true;
}

// Each move is written through already.
void SyncDirectory(const String&) {}

// Deletes each file of `directory` that has exactly the temporary-name form; a failed search or a
// failed delete is silently skipped.
void RemoveLeftoverTemporaryFiles(const String& directory) {
  WIN32_FIND_DATAW found{};
  const win32::FindHandle search(::FindFirstFileExW(JoinPath(directory, L"~qx*.tmp").c_str(), FindExInfoBasic,
                                                    &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return;
  do {
    // The pattern also matches short names and longer ones: only the exact form is ours.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryName(found.cFileName)) {
      ::DeleteFileW(JoinPath(directory, found.cFileName).c_str());
    }
  } while (::FindNextFileW(search.get(), &found));
}

// Attributes and removal ---------------------------------------------------

void ApplyAttributes(const String& path, const FileAttributes& attributes) {
  // Replaces all four settable attributes: any flag not set in `attributes` is cleared. With no
  // flag set, FILE_ATTRIBUTE_NORMAL is passed, the value meant for "none". Failure is ignored.
  DWORD bits = 0;
  if (attributes.readOnly) bits |= FILE_ATTRIBUTE_READONLY;
  if (attributes.hidden) bits |= FILE_ATTRIBUTE_HIDDEN;
  if (attributes.system) bits |= FILE_ATTRIBUTE_SYSTEM;
  if (attributes.archive) bits |= FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileAttributesW(path.c_str(), bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits);
}

// DeleteFileW fails on a directory symbolic link or junction, so such a reparse point is removed
// with RemoveDirectoryW, which removes the link and not what it points to. In every other case the
// delete's error is put back, so GetLastError reports it rather than the attribute lookup's.
void RemoveFileOrDirectoryLink(const String& path) {
  if (::DeleteFileW(path.c_str())) return;
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::SetLastError(error);
  }
}

}  // namespace install
