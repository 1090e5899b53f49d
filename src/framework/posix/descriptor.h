#pragma once
// The owner of a POSIX file descriptor.
#include <unistd.h>

#include "framework/scoped_handle.h"

namespace posix {

// A descriptor from open(2), socket(2) and the like; -1 means none.
struct DescriptorTraits {
  using Type = int;
  static Type None() { return -1; }
  static bool IsValid(Type fd) { return fd >= 0; }
  // Never retried: on Linux the descriptor is gone even when close(2)
  // reports EINTR.
  static bool Close(Type fd) { return ::close(fd) == 0; }
};

using Descriptor = handles::ScopedHandle<DescriptorTraits>;

}  // namespace posix
