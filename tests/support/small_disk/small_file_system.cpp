/*
 * Mounts a size-limited tmpfs over a directory inside a new mount namespace, records in why_ the
 * step that failed, and lazily unmounts the tmpfs on destruction.
 */
#include "small_file_system.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

SmallFileSystem::SmallFileSystem(const std::string& dir, const std::string& size) : dir_(dir) {
  if (::unshare(CLONE_NEWNS) != 0) {
    why_ = std::string("no mount namespace: ") + std::strerror(errno);
    return;
  }
  // A change of propagation ignores the source and the type.
  if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0) {
    why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}
