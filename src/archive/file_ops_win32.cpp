// The Windows file operations, with the share modes the unpacking promises:
// the archive is read while others may read and write it (not delete it), a
// target is written while others may only read it.
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

#include "archive/file_name_case.h"
#include "archive/file_ops.h"
#include "archive/temp_name.h"
#include "framework/win32/win32_api.h"

namespace archive {

namespace {

constexpr DWORD kMaxTransfer = 1u << 30;
constexpr DWORD kRefusedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path the system resolves an open handle to, without the "\\?\"
// prefix; empty when it cannot tell.
String FinalPath(HANDLE handle) {
  wchar_t buffer[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(handle, buffer, static_cast<DWORD>(std::size(buffer)), 0);
  if (n == 0 || n >= std::size(buffer)) return String();
  String path(buffer, n);
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

// The resolved path of the folder `directory`; empty when it cannot tell.
String FinalFolderPath(const String& directory) {
  const win32::Handle folder(::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder ? FinalPath(folder.get()) : String();
}

// `path` split into its folder and its last name.
std::pair<String, String> SplitPath(const String& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == String::npos) return {L".", path};
  return {path.substr(0, cut == 0 ? 1 : cut), path.substr(cut + 1)};
}

// Whether `file`, opened by `path` with FILE_FLAG_OPEN_REPARSE_POINT, is a
// regular file standing under that very name in that very folder. Where the
// system opens a link itself, it shows as a reparse point; where it follows
// one on opening (Wine), the file resolves to another path.
bool IsOwnRegularFile(HANDLE file, const String& path, BY_HANDLE_FILE_INFORMATION* info = nullptr) {
  BY_HANDLE_FILE_INFORMATION local{};
  if (info == nullptr) info = &local;
  if (!::GetFileInformationByHandle(file, info) ||
      (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const auto [directory, name] = SplitPath(path);
  const String folderPath = FinalFolderPath(directory);
  return !folderPath.empty() && SameFileName(FinalPath(file), JoinPath(folderPath, name));
}

// Opens `path` without following a reparse point; invalid on failure, with
// the system's error kept.
win32::Handle OpenNoFollow(const String& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return win32::Handle(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
}

using NtSetInformationFileFunction = NTSTATUS NTAPI(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kStatusFileLockConflict = static_cast<NTSTATUS>(0xC0000054);
constexpr NTSTATUS kStatusLockNotGranted = static_cast<NTSTATUS>(0xC0000055);

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool Held(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

String JoinPath(const String& directory, const String& name) {
  if (directory.empty()) return name;
  const wchar_t last = directory.back();
  if (last == L'\\' || last == L'/' || last == L':') return directory + name;
  return directory + L'\\' + name;
}

struct HeldFolder::Impl {
  win32::Handle folder;
  NtSetInformationFileFunction* setInformation = nullptr;
};

// Archive file -------------------------------------------------------------

struct ArchiveFile::Impl {
  win32::Handle file;
};

ArchiveFile::ArchiveFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveFile::~ArchiveFile() = default;

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const String& path, ArchiveSharing sharing) {
  const DWORD share = sharing == ArchiveSharing::kReadOnly ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    throw ArchiveError(missing ? Fault::kFileNotFound : Fault::kReadError, path);
  }
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  return std::make_unique<ArchiveFile>(std::move(impl));
}

std::optional<uint64_t> ArchiveFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(impl_->file.get(), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

size_t ArchiveFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = size - done > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size - done);
    DWORD got = 0;
    if (!::ReadFile(impl_->file.get(), buffer + done, want, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw FileError("archive read failed");
    }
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

void TargetLock::Release() { impl_->file.reset(); }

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
  Sha256 hash;            // of the bytes written
  Sha256Digest written{};  // their digest, once the file is complete
  bool fresh = false;      // `file` is the handle that wrote it, open since its creation
  FILE_BASIC_INFO basic{};  // its times and attributes once complete, while fresh
  uint64_t size = 0;        // and its length
  bool held = false;        // `file` is the checked handle that PlaceAt moves
  bool placed = false;
};

TemporaryFile::TemporaryFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TemporaryFile::~TemporaryFile() {
  impl_->file.reset();
  // By the same care as every other deletion: a link put in its place goes
  // nowhere.
  if (!impl_->placed) DeleteFileAt(impl_->path);
}

std::unique_ptr<TemporaryFile> TemporaryFile::Create(const String& directory, const String& avoidName) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const String path = JoinPath(directory, RandomTemporaryName(avoidName));
    // Others may only read it from its creation to its move, which this
    // handle makes (DELETE).
    win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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
    if (!::WriteFile(impl_->file.get(), data, want, &written, nullptr) || written == 0) {
      throw FileError("temporary file write failed");
    }
    impl_->hash.Update(data, written);
    data += written;
    size -= written;
  }
}

void TemporaryFile::SetLastWriteTime(uint16_t dosDate, uint16_t dosTime) {
  FILETIME local{};
  FILETIME utc{};
  if (::DosDateTimeToFileTime(dosDate, dosTime, &local) && ::LocalFileTimeToFileTime(&local, &utc)) {
    ::SetFileTime(impl_->file.get(), nullptr, nullptr, &utc);
  }
}

void TemporaryFile::SetArchiveAttribute(bool archive) {
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes = archive ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(impl_->file.get(), FileBasicInfo, &basic, sizeof basic);
}

const Sha256Digest& TemporaryFile::WrittenSha256() const { return impl_->written; }

bool TemporaryFile::FinishWriting() {
  LARGE_INTEGER size{};
  const bool sized = ::GetFileSizeEx(impl_->file.get(), &size) != 0;
  const bool flushed = (sized && size.QuadPart == 0) || ::FlushFileBuffers(impl_->file.get()) != 0;
  impl_->written = impl_->hash.Finish();
  // Kept open: its share mode keeps its bytes. A write past it (from outside
  // the system: another machine on a share, the host under Wine) changes its
  // times or length, which HoldForPlacing compares.
  impl_->fresh = flushed && sized &&
                 ::GetFileInformationByHandleEx(impl_->file.get(), FileBasicInfo, &impl_->basic, sizeof impl_->basic);
  impl_->size = static_cast<uint64_t>(size.QuadPart);
  if (!impl_->fresh) impl_->file.reset();
  return flushed;
}

void TemporaryFile::Close() {
  impl_->file.reset();
  impl_->fresh = false;
  impl_->held = false;
}

void TemporaryFile::MarkPlaced() {
  impl_->file.reset();
  impl_->placed = true;
}

bool TemporaryFile::ReplaceTarget(const String& target) {
  impl_->file.reset();
  if (!::MoveFileExW(impl_->path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  impl_->placed = true;
  return true;
}

namespace {

// The SHA-256 of the whole file open as `file`, read from its start; nullopt
// when it cannot be read.
std::optional<Sha256Digest> DigestOf(HANDLE file) {
  Sha256 hash;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[1u << 16]);
  uint64_t at = 0;
  for (;;) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(file, buffer.get(), 1u << 16, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::nullopt;
    }
    if (got == 0) break;
    hash.Update(buffer.get(), got);
    at += got;
  }
  return hash.Finish();
}

// Moves the file open as `file` (with DELETE access) to `target`, replacing
// a file there only when `replace`. The system takes the new name as a full
// NT path, or as a name in the folder `root` is open as.
bool RenameByHandle(HANDLE file, const String& target, bool replace, const HeldFolder* root) {
  String name;
  if (root != nullptr) {
    name = SplitPath(target).second;
  } else {
    wchar_t full[32768];
    const DWORD n = ::GetFullPathNameW(target.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    if (n == 0 || n >= std::size(full)) return false;
    name = L"\\??\\" + String(full, n);
  }
  const size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]());
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = root != nullptr ? root->impl().folder.get() : nullptr;
  rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  name.copy(rename->FileName, name.size());
  if (root == nullptr) {
    return ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
  }
  // The system's own call, which takes the name as it is: a relative name
  // given to SetFileInformationByHandle would be made a full path first.
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = root->impl().setInformation(file, &io, rename, static_cast<ULONG>(bytes),
                                                      FileRenameInformation);
  if (status == kStatusSuccess) return true;
  ::SetLastError(status == kStatusSharingViolation                                 ? ERROR_SHARING_VIOLATION
                 : status == kStatusFileLockConflict || status == kStatusLockNotGranted ? ERROR_LOCK_VIOLATION
                 : status == kStatusAccessDenied || status == kStatusCannotDelete       ? ERROR_ACCESS_DENIED
                                                                                        : ERROR_GEN_FAILURE);
  return false;
}

}  // namespace

// No limit here worth keeping handles for: `ahead` holds as any other.
MoveOutcome TemporaryFile::HoldForPlacing(bool) {
  if (impl_->held) return MoveOutcome::kMoved;
  if (impl_->fresh) {
    // Nobody but this handle has written it since its creation: it only
    // has to be ours still, unchanged in length and times.
    impl_->fresh = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsOwnRegularFile(impl_->file.get(), impl_->path, &info) || info.nNumberOfLinks != 1) {
      return MoveOutcome::kFailed;
    }
    FILE_BASIC_INFO now{};
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size == impl_->size &&
        ::GetFileInformationByHandleEx(impl_->file.get(), FileBasicInfo, &now, sizeof now) &&
        now.ChangeTime.QuadPart == impl_->basic.ChangeTime.QuadPart &&
        now.LastWriteTime.QuadPart == impl_->basic.LastWriteTime.QuadPart) {
      impl_->held = true;
      return MoveOutcome::kMoved;
    }
    // Otherwise its bytes are read through as any closed file's.
  }
  impl_->file.reset();
  // Others may read it from here on, but neither write nor move it.
  win32::Handle file =
      OpenNoFollow(impl_->path, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return Held(::GetLastError()) ? MoveOutcome::kHeld : MoveOutcome::kFailed;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsOwnRegularFile(file.get(), impl_->path, &info) || info.nNumberOfLinks != 1) return MoveOutcome::kFailed;
  const std::optional<Sha256Digest> now = DigestOf(file.get());
  if (!now || *now != impl_->written) return MoveOutcome::kFailed;
  impl_->file = std::move(file);
  impl_->held = true;
  return MoveOutcome::kMoved;
}

MoveOutcome TemporaryFile::PlaceAt(const String& target, bool replace, const HeldFolder* folder) {
  const MoveOutcome held = HoldForPlacing();
  if (held != MoveOutcome::kMoved) return held;
  bool renamed = RenameByHandle(impl_->file.get(), target, replace, folder);
  // Where the held folder cannot serve (Wine finds no descriptor left for
  // it with thousands of staged files held), by the full path.
  if (!renamed && folder != nullptr && !Held(::GetLastError())) {
    renamed = RenameByHandle(impl_->file.get(), target, replace, nullptr);
  }
  if (!renamed) return Held(::GetLastError()) ? MoveOutcome::kHeld : MoveOutcome::kFailed;
  impl_->file.reset();
  impl_->held = false;
  impl_->placed = true;
  return MoveOutcome::kMoved;
}

// Each move is written through already.
void SyncDirectory(const String&) {}

namespace {

// Removes the regular files of the updater's temporary and backup patterns
// in `directory`.
void RemoveWorkingFilesIn(const String& directory) {
  WIN32_FIND_DATAW found{};
  const win32::FindHandle search(::FindFirstFileExW(JoinPath(directory, L"~qx*").c_str(), FindExInfoBasic,
                                                    &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return;
  do {
    // The pattern also matches short names and longer ones: only the exact
    // form is ours, and only a plain file: a link is left with what it
    // points to.
    const String name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        (IsTemporaryName(name) || IsBackupName(name))) {
      // Only a regular file of that very name in this folder goes: a link of
      // that name is left, and so is what it points to.
      DeleteFileAt(JoinPath(directory, name));
    }
  } while (::FindNextFileW(search.get(), &found));
}

}  // namespace

void RemoveLeftoverTemporaryFiles(const String& directory) {
  RemoveWorkingFilesIn(directory);
  const String working = JoinPath(directory, kWorkingFolderName);
  if (!IsOwnFolder(working)) return;
  {
    WIN32_FIND_DATAW found{};
    const win32::FindHandle search(::FindFirstFileExW(JoinPath(working, L"*").c_str(), FindExInfoBasic, &found,
                                                      FindExSearchNameMatch, nullptr, 0));
    if (!search) return;
    do {
      const String bucket = String(kWorkingFolderName) + L'/' + found.cFileName;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          !IsJournalWorkingPath(bucket + L"/~qx0000000000000000.tmp", false)) {
        continue;
      }
      const String path = JoinWorkingPath(directory, bucket);
      if (!IsOwnFolder(path)) continue;
      RemoveWorkingFilesIn(path);
      RemoveFolderIfEmpty(path);
    } while (::FindNextFileW(search.get(), &found));
  }
  RemoveFolderIfEmpty(working);
}

namespace {

// Whether `folder`, opened by `path` with FILE_FLAG_OPEN_REPARSE_POINT, is a
// folder standing under that very name in its parent folder.
bool IsOwnOpenFolder(HANDLE folder, const String& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  // Where the system follows a link on opening (Wine), the folder resolves
  // to another path.
  const auto [parent, name] = SplitPath(path);
  const String parentPath = FinalFolderPath(parent);
  return !parentPath.empty() && SameFileName(FinalPath(folder), JoinPath(parentPath, name));
}

// Opens the folder `path` without following a reparse point; others may do
// anything with it meanwhile.
win32::Handle OpenFolderNoFollow(const String& path, DWORD access) {
  return win32::Handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

bool IsOwnFolder(const String& path) {
  const win32::Handle folder = OpenFolderNoFollow(path, FILE_READ_ATTRIBUTES);
  return folder && IsOwnOpenFolder(folder.get(), path);
}

bool MakeOwnFolder(const String& path) {
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return IsOwnFolder(path);
}

void RemoveFolderIfEmpty(const String& path) {
  if (IsOwnFolder(path)) ::RemoveDirectoryW(path.c_str());
}

HeldFolder::HeldFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFolder::~HeldFolder() = default;

std::unique_ptr<HeldFolder> HeldFolder::Open(const String& path) {
  auto impl = std::make_unique<Impl>();
  // Traversed: names inside it are given relative to this handle.
  impl->folder = OpenFolderNoFollow(path, FILE_READ_ATTRIBUTES | FILE_TRAVERSE);
  if (!impl->folder || !IsOwnOpenFolder(impl->folder.get(), path)) return nullptr;
  // The one way to link by a handle: the system's own, in ntdll.
  impl->setInformation = win32::ProcAddress<NtSetInformationFileFunction*>(::GetModuleHandleW(L"ntdll.dll"),
                                                                           "NtSetInformationFile");
  if (impl->setInformation == nullptr) return nullptr;
  return std::make_unique<HeldFolder>(std::move(impl));
}

MoveOutcome LinkFileTo(const String& from, const String& to) {
  // Held files are met as LinkFileInto meets them.
  {
    const win32::Handle probe = OpenNoFollow(from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!probe) return Held(::GetLastError()) ? MoveOutcome::kHeld : MoveOutcome::kFailed;
  }
  if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return MoveOutcome::kMoved;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? MoveOutcome::kHeld
                                                                           : MoveOutcome::kFailed;
}

MoveOutcome LinkFileInto(const String& from, const HeldFolder& folder, const String& name) {
  // A file that another program holds cannot have its name replaced: the
  // open that replacing needs (DELETE) meets it here, before it gets a
  // second name, as the move aside met it. The link is made by that very
  // handle, with the new name looked up in the held folder only.
  const win32::Handle file = OpenNoFollow(from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (!file) return Held(::GetLastError()) ? MoveOutcome::kHeld : MoveOutcome::kFailed;
  const size_t bytes = offsetof(FILE_LINK_INFORMATION, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]());
  auto* link = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.get());
  link->ReplaceIfExists = FALSE;
  link->RootDirectory = folder.impl().folder.get();
  link->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  name.copy(link->FileName, name.size());
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      folder.impl().setInformation(file.get(), &io, link, static_cast<ULONG>(bytes), FileLinkInformation);
  if (status == kStatusSuccess) return MoveOutcome::kMoved;
  return status == kStatusSharingViolation || status == kStatusFileLockConflict || status == kStatusLockNotGranted
             ? MoveOutcome::kHeld
             : MoveOutcome::kFailed;
}

// Staging and commit ---------------------------------------------------------

TargetState InspectTarget(const String& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TargetState::kMissing : TargetState::kKept;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TargetState::kFolder;
  if ((attributes & kRefusedAttributes) != 0) return TargetState::kKept;
  // A file this user may not write stays; one that a running program holds
  // just now (the host application itself) is met when it is replaced.
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    // Read from the open file: the attributes are what a writer is refused
    // for, even where the system would let this process write (Wine as root).
    // The basic information alone: no question to the volume (under Wine a
    // round trip to its mount manager for every file).
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) return TargetState::kKept;
    return (basic.FileAttributes & kRefusedAttributes) != 0 ? TargetState::kKept : TargetState::kReplaceable;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? TargetState::kReplaceable
                                                                           : TargetState::kKept;
}

MoveOutcome MoveFileTo(const String& from, const String& to, bool replace) {
  if (IsWorkingName(SplitPath(from).second)) {
    const win32::Handle file = OpenNoFollow(from, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!file) return Held(::GetLastError()) ? MoveOutcome::kHeld : MoveOutcome::kFailed;
    if (!IsOwnRegularFile(file.get(), from)) return MoveOutcome::kFailed;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return MoveOutcome::kMoved;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED
             ? MoveOutcome::kHeld
             : MoveOutcome::kFailed;
}

bool PathExists(const String& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool DeleteFileAt(const String& path) {
  const win32::Handle file = OpenNoFollow(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (!file) return Missing(::GetLastError());
  if (!IsOwnRegularFile(file.get(), path)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  FILE_DISPOSITION_INFO dispose{TRUE};  // its one member: delete the file
  return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

bool WriteDurableFile(const String& path, const std::string& bytes) {
  if (!DeleteFileAt(path)) return false;
  // CREATE_NEW never follows a link, not even one that points nowhere.
  win32::Handle file = OpenNoFollow(path, GENERIC_WRITE, 0, CREATE_NEW);
  if (!file) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = bytes.size() - done > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(bytes.size() - done);
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, want, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return ::FlushFileBuffers(file.get()) != 0;
}

std::optional<std::string> ReadSmallFile(const String& path, size_t limit) {
  const win32::Handle file = OpenNoFollow(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file || !IsOwnRegularFile(file.get(), path)) return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) ||
        got == 0) {
      return std::nullopt;
    }
    done += got;
  }
  return bytes;
}

std::optional<uint64_t> ClusterBytes(const String& directory) {
  // The volume's root: GetDiskFreeSpaceW wants it, not any folder on it.
  wchar_t root[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(directory.c_str(), root, MAX_PATH)) return std::nullopt;
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
  if (!::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    return std::nullopt;
  }
  const uint64_t cluster = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
  if (cluster == 0) return std::nullopt;
  return cluster;
}

bool SamePathText(const String& a, const String& b) { return SameFileName(a, b); }

bool SameFile(const String& a, const String& b) {
  BY_HANDLE_FILE_INFORMATION infoA{};
  BY_HANDLE_FILE_INFORMATION infoB{};
  const win32::Handle fileA(::CreateFileW(a.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const win32::Handle fileB(::CreateFileW(b.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return fileA && fileB && ::GetFileInformationByHandle(fileA.get(), &infoA) &&
         ::GetFileInformationByHandle(fileB.get(), &infoB) &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.nFileIndexLow == infoB.nFileIndexLow;
}

namespace {

// Whether two open files are one: the same volume and file number.
bool SameOpenFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION infoA{};
  BY_HANDLE_FILE_INFORMATION infoB{};
  return ::GetFileInformationByHandle(a, &infoA) && ::GetFileInformationByHandle(b, &infoB) &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.nFileIndexLow == infoB.nFileIndexLow;
}

win32::Handle OpenForIdentity(const String& path) {
  return win32::Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

bool SameUnchangingFile(const String& path, const String& unchanging) {
  const win32::Handle file = OpenForIdentity(path);
  if (!file) return false;
  const win32::Handle other = OpenForIdentity(unchanging);
  if (!other) return false;
  // Told apart by length and times where they differ: the volume's number
  // costs a question to the volume (under Wine a round trip to its mount
  // manager) for every file.
  FILE_BASIC_INFO basic[2] = {};
  FILE_STANDARD_INFO standard[2] = {};
  const HANDLE handles[2] = {file.get(), other.get()};
  for (int i = 0; i < 2; ++i) {
    if (!::GetFileInformationByHandleEx(handles[i], FileBasicInfo, &basic[i], sizeof basic[i]) ||
        !::GetFileInformationByHandleEx(handles[i], FileStandardInfo, &standard[i], sizeof standard[i])) {
      return SameOpenFile(file.get(), other.get());
    }
  }
  if (standard[0].EndOfFile.QuadPart != standard[1].EndOfFile.QuadPart ||
      basic[0].LastWriteTime.QuadPart != basic[1].LastWriteTime.QuadPart ||
      basic[0].CreationTime.QuadPart != basic[1].CreationTime.QuadPart) {
    return false;
  }
  return SameOpenFile(file.get(), other.get());
}

// Attributes and removal ---------------------------------------------------

void ApplyAttributes(const String& path, const FileAttributes& attributes) {
  DWORD bits = 0;
  if (attributes.readOnly) bits |= FILE_ATTRIBUTE_READONLY;
  if (attributes.hidden) bits |= FILE_ATTRIBUTE_HIDDEN;
  if (attributes.system) bits |= FILE_ATTRIBUTE_SYSTEM;
  if (attributes.archive) bits |= FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileAttributesW(path.c_str(), bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits);
}

void RemoveFileOrDirectoryLink(const String& path) {
  if (DeleteFileAt(path)) return;
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::SetLastError(error);
  }
}

}  // namespace archive
