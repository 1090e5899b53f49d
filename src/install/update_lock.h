#pragma once
// One updater per installation: a lock bound to the installation folder,
// held by one process of the machine at a time and freed when that process
// ends, however it ends.
#include <memory>
#include <stdexcept>

#include "framework/text.h"

namespace install {

// Another updater holds the lock of the folder, or it cannot be taken.
class UpdateLockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UpdateLock {
 public:
  // Takes the lock of `directory` (a file "~qx-update.lock" in it, open
  // without sharing: on Windows deleted when closed, natively locked with
  // flock). Throws UpdateLockError when another process holds it, or when
  // no regular file of that very name in the folder stands there (a link is
  // never followed to delete or create what it points to).
  static std::unique_ptr<UpdateLock> Acquire(const String& directory);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  struct Impl;
  explicit UpdateLock(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace install
