#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "framework/posix/descriptor.h"

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The descriptor is the system's: closed when its owner goes, and a second
// close (which could hit a descriptor opened since) never happens.
TEST(Descriptor, ClosesTheSystemsDescriptorOnce) {
  int fd = -1;
  {
    const posix::Descriptor owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owner);
    fd = owner.get();
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));

  posix::Descriptor owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  fd = owner.get();
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_TRUE(owner.close());  // nothing left to close
  EXPECT_FALSE(posix::Descriptor(::open("/nonexistent/qx", O_RDONLY)));
}

}  // namespace
