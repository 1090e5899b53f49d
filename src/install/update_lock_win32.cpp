// The lock file is opened without any sharing and deleted when its handle
// closes: a second opening fails until this process ends, by any way.
#include "archive/file_ops.h"
#include "archive/temp_name.h"
#include "framework/win32/win32_api.h"
#include "install/update_lock.h"

namespace install {

struct UpdateLock::Impl {
  win32::Handle file;
};

UpdateLock::UpdateLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpdateLock::~UpdateLock() = default;

std::unique_ptr<UpdateLock> UpdateLock::Acquire(const String& directory) {
  auto impl = std::make_unique<Impl>();
  impl->file.reset(::CreateFileW(archive::JoinPath(directory, archive::kLockName).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!impl->file) throw UpdateLockError("another updater works in this folder");
  return std::make_unique<UpdateLock>(std::move(impl));
}

}  // namespace install
