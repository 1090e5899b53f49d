#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/scoped_handle.h"

namespace {

// Handles are numbers; 0 and -1 both mean none, as NULL and
// INVALID_HANDLE_VALUE do for a Windows kernel handle. Closing 13 fails.
std::vector<int> closed;

struct CountingTraits {
  using Type = int;
  static Type None() { return 0; }
  static bool IsValid(Type h) { return h != 0 && h != -1; }
  static bool Close(Type h) {
    closed.push_back(h);
    return h != 13;
  }
};
using Owner = handles::ScopedHandle<CountingTraits>;

class ScopedHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

// Each handle is given back exactly once, whichever way its owner changes.
TEST_F(ScopedHandleTest, ClosesEachHandleOnceAsOwnersMoveAndReset) {
  {
    Owner a(1);
    Owner b(2);
    b = std::move(a);  // 2 goes; b now holds 1
    EXPECT_EQ(closed, std::vector<int>({2}));
    Owner& alias = b;
    b = std::move(alias);  // to itself: keeps 1
    EXPECT_EQ(b.get(), 1);
    Owner c(std::move(b));
    EXPECT_FALSE(b.valid());
    c.reset(3);  // 1 goes
    EXPECT_EQ(c.release(), 3);
    Owner d(4);
  }  // only d's 4 is left to close
  EXPECT_EQ(closed, std::vector<int>({2, 1, 4}));
}

TEST_F(ScopedHandleTest, NeverClosesAValueThatMeansNone) {
  {
    const Owner invalid(-1);
    const Owner none;
    Owner(0).reset(-1);
  }
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(Owner(-1));
}

// A failed close is reported, and the handle is given up all the same.
TEST_F(ScopedHandleTest, CloseReportsTheSystemsAnswer) {
  Owner failing(13);
  EXPECT_FALSE(failing.close());
  EXPECT_FALSE(failing.valid());
  Owner fine(5);
  EXPECT_TRUE(fine.close());
  EXPECT_TRUE(Owner().close());
  EXPECT_EQ(closed, std::vector<int>({13, 5}));
}

}  // namespace
