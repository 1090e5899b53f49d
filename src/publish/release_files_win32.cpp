// The Windows build's file operations of publishing: file handles,
// FlushFileBuffers, and MoveFileExW with write-through for the moves.
#include <string>

#include "framework/win32/win32_api.h"
#include "publish/release_files.h"

namespace publish {

namespace {

// Reads GetLastError, so it has to be called straight after the failing call; the name's UTF-8
// bytes are copied as they are into the message.
std::string Describe(const std::filesystem::path& path, const char* what) {
  const std::u8string name = path.u8string();
  return std::string(what) + " " + std::string(name.begin(), name.end()) + ": Windows error " +
         std::to_string(::GetLastError());
}

// The caller picks access, sharing and disposition; every failure becomes a PublishFileError
// naming the path.
win32::Handle OpenOrThrow(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                          const char* what) {
  win32::Handle h(::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) throw PublishFileError(Describe(path, what));
  return h;
}

}  // namespace

// Gives the read-only attribute and the last write time, converted to local time and then to DOS
// date and time.
FileStamp ReadFileStamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    throw PublishFileError(Describe(path, "cannot read the properties of"));
  }
  FileStamp stamp;
  stamp.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  // Outside the DOS range (1980 to 2107) the time stays at its lowest value.
  if (::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && ::FileTimeToDosDateTime(&local, &date, &time)) {
    stamp.dosDate = date;
    stamp.dosTime = time;
  } else {
    // Month 1 and day 1 with year offset 0, time 0: 1 January 1980, 00:00:00, the value 33.
    stamp.dosDate = (1 << 5) | 1;
  }
  return stamp;
}

bool IsLink(const std::filesystem::path& path) {
  // The reparse tag tells links from other reparse points (a file kept in the
  // cloud is one too, and is the vendor's own file).
  WIN32_FIND_DATAW data{};
  // Finding the path reports the entry's own attributes and reparse tag; a path that cannot be
  // found counts as no link.
  const win32::FindHandle found(::FindFirstFileW(path.c_str(), &data));
  if (!found) return false;
  // dwReserved0 holds the reparse tag only when the reparse-point attribute is set, hence the
  // attribute test first; junctions (mount points) count as links just as symbolic links do.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

struct InputFile::Impl {
  win32::Handle handle;
  std::filesystem::path path;
};

InputFile::InputFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  // FILE_SHARE_READ lets others read the file but not write or delete it while it is open.
  impl_->handle = OpenOrThrow(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, "cannot open");
}

InputFile::~InputFile() = default;

// One ReadFile per call, capped so the count fits a DWORD; it may return fewer bytes than asked,
// and 0 means end of file.
size_t InputFile::Read(uint8_t* buffer, size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(impl_->handle.get(), buffer, want, &got, nullptr)) throw PublishFileError(Describe(impl_->path, "cannot read"));
  return got;
}

struct OutputFile::Impl {
  win32::Handle handle;
  std::filesystem::path path;
};

OutputFile::OutputFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  // CREATE_NEW fails when the file already exists, as O_EXCL does in the POSIX build.
  impl_->handle = OpenOrThrow(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, "cannot create");
}

OutputFile::~OutputFile() = default;

// Loops in pieces no larger than the cap; a write that takes 0 bytes is treated as an error so the
// loop cannot spin.
void OutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(impl_->handle.get(), data, want, &put, nullptr) || put == 0) {
      throw PublishFileError(Describe(impl_->path, "cannot write"));
    }
    data += put;
    size -= put;
  }
}

// Works like pwrite by moving the file pointer: it saves the current position, writes at `offset`,
// then seeks back, so a later Write continues at the end of the sequential data.
void OutputFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  LARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(impl_->handle.get(), zero, &end, FILE_CURRENT) ||
      !::SetFilePointerEx(impl_->handle.get(), at, nullptr, FILE_BEGIN)) {
    throw PublishFileError(Describe(impl_->path, "cannot write"));
  }
  Write(data, size);
  if (!::SetFilePointerEx(impl_->handle.get(), end, nullptr, FILE_BEGIN)) {
    throw PublishFileError(Describe(impl_->path, "cannot write"));
  }
}

void OutputFile::SyncAndClose() {
  if (!impl_->handle) return;
  // Both the flush and the close run before either error is thrown; a failed flush is reported
  // ahead of a failed close.
  const bool synced = ::FlushFileBuffers(impl_->handle.get()) != 0;
  const bool closed = impl_->handle.close();
  if (!synced) throw PublishFileError(Describe(impl_->path, "cannot write through to the disk"));
  if (!closed) throw PublishFileError(Describe(impl_->path, "cannot close"));
}

void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MOVEFILE_REPLACE_EXISTING lets the new file take the place of an older one;
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw PublishFileError(Describe(to, "cannot move into place"));
  }
}

void SyncDirectory(const std::filesystem::path&) {
  // NTFS journals the names; MOVEFILE_WRITE_THROUGH has already waited for the move.
}

}  // namespace publish
