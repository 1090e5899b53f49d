// The lock file stays; the lock on it goes with the process's last
// descriptor of it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "archive/file_ops.h"
#include "archive/temp_name.h"
#include "framework/posix/descriptor.h"
#include "install/update_lock.h"

namespace install {

struct UpdateLock::Impl {
  posix::Descriptor fd;
};

UpdateLock::UpdateLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpdateLock::~UpdateLock() = default;

std::unique_ptr<UpdateLock> UpdateLock::Acquire(const String& directory) {
  const std::string path = StringToUtf8(archive::JoinPath(directory, archive::kLockName));
  posix::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666));
  if (!fd) throw UpdateLockError("the lock file cannot be opened");
  // Only a regular file of the folder's own: never a FIFO or a device.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw UpdateLockError("no file stands in the lock's place");
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) throw UpdateLockError("another updater works in this folder");
  auto impl = std::make_unique<Impl>();
  impl->fd = std::move(fd);
  return std::make_unique<UpdateLock>(std::move(impl));
}

}  // namespace install
