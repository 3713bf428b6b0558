/*
 * Checks that an interrupt, triggered in code or raised as SIGINT, cancels a context with
 * ErrCanceled and lets registered cleanups run a single time, last registered first. Both tests
 * poll for the cancellation and then for the cleanups, because neither is assumed to be finished
 * when the trigger returns.
 */
#include "util/interrupt.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/wait_until.h"

namespace qh::util {
namespace {

using qh::testing::waitUntil;

TEST(InterruptHandlerTest, FirstEventCancelsAndRunsCleanupsOnceNewestFirst) {
  InterruptHandler handler(false);
  std::mutex mu;
  std::string order;
  for (char name : std::string("ABC")) {
    handler.onCleanup([&, name] {
      std::lock_guard<std::mutex> lock(mu);
      order += name;
    });
  }
  EXPECT_FALSE(handler.context().done());
  handler.trigger();
  handler.trigger();
  ASSERT_TRUE(waitUntil([&] { return handler.context().done(); }));
  EXPECT_TRUE(is(handler.context().err(), ErrCanceled));
  ASSERT_TRUE(waitUntil([&] { return handler.waitForCleanups(std::chrono::milliseconds(0)); }));
  // A trigger after the cleanups have finished must not run them again, or order would grow past
  // three letters.
  handler.trigger();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, "CBA");
  EXPECT_TRUE(handler.isCancelled());
}

TEST(InterruptHandlerTest, ProcessHandlerIsOneAndReactsToSigint) {
  InterruptHandler& first = getInterruptHandler();
  EXPECT_EQ(&first, &getInterruptHandler());
  bool ran = false;
  // The lambda writes to a local by reference, so the test must not return before the cleanups are
  // done.
  first.onCleanup([&] { ran = true; });
  ::raise(SIGINT);
  ::raise(SIGINT);
  ASSERT_TRUE(waitUntil([&] { return first.context().done(); }));
  EXPECT_TRUE(is(first.context().err(), ErrCanceled));
  ASSERT_TRUE(waitUntil([&] { return first.waitForCleanups(std::chrono::milliseconds(0)); }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qh::util
