// Cancellation contexts: cancellation, the waitable descriptor, deadlines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/context.h"

namespace qh {
namespace {

TEST(ContextTest, CancellationReachesChildrenAndTheWaitFd) {
  auto [root, cancelRoot] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(root);
  EXPECT_FALSE(child.err());
  cancelRoot();
  EXPECT_TRUE(is(child.err(), ErrCanceled));
  EXPECT_EQ(child.err().message(), "context canceled");
  char byte;
  EXPECT_EQ(::read(child.waitFd(), &byte, 1), 1);
  auto [late, cancelLate] = withCancel(root);
  EXPECT_TRUE(late.done());
}

TEST(ContextTest, DeadlinePassesAsItsOwnError) {
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::milliseconds(20));
  EXPECT_TRUE(is(ctx.waitFor(std::chrono::seconds(5)), ErrDeadlineExceeded));
  EXPECT_EQ(ctx.err().message(), "context deadline exceeded");
  cancel();
  EXPECT_TRUE(is(ctx.err(), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace qh
