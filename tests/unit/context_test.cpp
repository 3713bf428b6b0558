// Cancellation contexts: cancellation, the waitable descriptor, deadlines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/context.h"

namespace qh {
namespace {

// Cancelling the root has to show in the child's error and also make its descriptor readable, for
// code that waits on descriptors.
TEST(ContextTest, CancellationReachesChildrenAndTheWaitFd) {
  auto [root, cancelRoot] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(root);
  EXPECT_FALSE(child.err());
  cancelRoot();
  EXPECT_TRUE(is(child.err(), ErrCanceled));
  EXPECT_EQ(child.err().message(), "context canceled");
  char byte;
  EXPECT_EQ(::read(child.waitFd(), &byte, 1), 1);
  // Made after the cancellation, so it has to be done from the start.
  auto [late, cancelLate] = withCancel(root);
  EXPECT_TRUE(late.done());
}

}  // namespace
}  // namespace qh
