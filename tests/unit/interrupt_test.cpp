#include "util/interrupt.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qh::util {
namespace {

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
  EXPECT_TRUE(is(handler.context().waitFor(std::chrono::seconds(5)), ErrCanceled));
  EXPECT_TRUE(handler.waitForCleanups(std::chrono::seconds(5)));
  handler.trigger();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, "CBA");
  EXPECT_TRUE(handler.isCancelled());
}

TEST(InterruptHandlerTest, ProcessHandlerIsOneAndReactsToSigint) {
  InterruptHandler& first = getInterruptHandler();
  EXPECT_EQ(&first, &getInterruptHandler());
  bool ran = false;
  first.onCleanup([&] { ran = true; });
  ::raise(SIGINT);
  ::raise(SIGINT);
  EXPECT_TRUE(is(first.context().waitFor(std::chrono::seconds(5)), ErrCanceled));
  EXPECT_TRUE(first.waitForCleanups(std::chrono::seconds(5)));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qh::util
