#pragma once
// Waits for an event that a test is not told of, by polling for it:
//
//   ASSERT_TRUE(waitUntil([&] { return processEnded(pid); }));
//
// The minute it gives up after only ends a test whose event never comes; it
// is no measure of how soon the event should come.

#include <functional>

namespace qh::testing {

// True once condition holds; false when it still does not after a minute.
bool waitUntil(const std::function<bool()>& condition);

}  // namespace qh::testing
