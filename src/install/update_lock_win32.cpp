// The lock file is opened without any sharing and deleted when its handle
// closes: a second opening fails until this process ends, by any way. Only
// a regular file of the lock's own name in the folder becomes the lock: the
// deletion on closing never reaches through a link to another file.
#include "archive/file_ops.h"
#include "archive/temp_name.h"
#include "framework/win32/win32_api.h"
#include "install/update_lock.h"

namespace install {

namespace {

// Whether the lock file open as `file` is the plain file `path` of the
// folder itself, and not a link's target elsewhere (the system may follow a
// link on opening it).
bool IsLockFileItself(HANDLE file, const String& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  wchar_t opened[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(file, opened, 32768, 0);
  if (n == 0 || n >= 32768) return false;
  const size_t cut = path.find_last_of(L"\\/");
  const String directory = cut == String::npos ? String(L".") : path.substr(0, cut);
  const win32::Handle folder(::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return false;
  wchar_t folderPath[32768];
  const DWORD m = ::GetFinalPathNameByHandleW(folder.get(), folderPath, 32768, 0);
  if (m == 0 || m >= 32768) return false;
  return archive::SamePathText(String(opened, n), archive::JoinPath(String(folderPath, m), archive::kLockName));
}

}  // namespace

struct UpdateLock::Impl {
  win32::Handle file;
};

UpdateLock::UpdateLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpdateLock::~UpdateLock() = default;

std::unique_ptr<UpdateLock> UpdateLock::Acquire(const String& directory) {
  const String path = archive::JoinPath(directory, archive::kLockName);
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT;
  auto impl = std::make_unique<Impl>();
  // A new file never goes through a link, not even one that points nowhere;
  // a lock a power loss left behind is opened as it is, never created anew
  // through a link.
  impl->file.reset(::CreateFileW(path.c_str(), kAccess, 0, nullptr, CREATE_NEW, kFlags, nullptr));
  if (!impl->file && (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS)) {
    impl->file.reset(::CreateFileW(path.c_str(), kAccess, 0, nullptr, OPEN_EXISTING, kFlags, nullptr));
  }
  if (!impl->file) throw UpdateLockError("another updater works in this folder");
  if (!IsLockFileItself(impl->file.get(), path)) throw UpdateLockError("a link or folder stands in the lock's place");
  // Deleted when the handle closes, also when this process is killed.
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!::SetFileInformationByHandle(impl->file.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    throw UpdateLockError("the lock file cannot be marked for deletion");
  }
  return std::make_unique<UpdateLock>(std::move(impl));
}

}  // namespace install
