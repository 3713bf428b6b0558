/*
 * Drives a growable byte buffer through reserve, capacity and data to pin down how requests are
 * rounded up, when the mapping is kept, and what a move or a refused request leaves behind. Writes
 * follow an asserted reserve, because a buffer without a mapping has no memory to write to.
 */
#include "util/page_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace qh::util {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool onHugePageBoundary(const char* data) { return reinterpret_cast<uintptr_t>(data) % (2 * kMiB) == 0; }

// 100 bytes round up to 64 KiB, 300 KiB to 512 KiB and 2 MiB - 1 to 2 MiB, while one byte above 2
// MiB adds a single 4096-byte page instead of doubling.
TEST(PageBuffer, SmallBuffersTakePlainPagesAndLargeOnesStartOnAHugePageBoundary) {
  PageBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 0u);
  ASSERT_TRUE(buffer.reserve(100));
  EXPECT_EQ(buffer.capacity(), 64 * 1024u);
  std::memset(buffer.data(), 'p', buffer.capacity());
  ASSERT_TRUE(buffer.reserve(300 * 1024));
  EXPECT_EQ(buffer.capacity(), 512 * 1024u) << "a small buffer grows to the next power of two";
  std::memset(buffer.data(), 'p', buffer.capacity());

  ASSERT_TRUE(buffer.reserve(2 * kMiB - 1));
  EXPECT_EQ(buffer.capacity(), 2 * kMiB);
  EXPECT_TRUE(onHugePageBoundary(buffer.data()));
  std::memset(buffer.data(), 'q', buffer.capacity());

  const char* before = buffer.data();
  ASSERT_TRUE(buffer.reserve(2 * kMiB));
  EXPECT_EQ(buffer.data(), before) << "room enough: the mapping stays";
  EXPECT_EQ(buffer.data()[2 * kMiB - 1], 'q');

  ASSERT_TRUE(buffer.reserve(2 * kMiB + 1));
  EXPECT_EQ(buffer.capacity(), 2 * kMiB + 4096);
  EXPECT_TRUE(onHugePageBoundary(buffer.data()));
  std::memset(buffer.data(), 'z', buffer.capacity());  // the whole capacity is writable
}

TEST(PageBuffer, MovingHandsOverTheMapping) {
  PageBuffer first;
  ASSERT_TRUE(first.reserve(10));
  std::memcpy(first.data(), "chunk", 5);
  PageBuffer second(std::move(first));
  EXPECT_EQ(first.capacity(), 0u);
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(std::string(second.data(), 5), "chunk");
  PageBuffer third;
  // The target already owns a 3 MiB mapping, so a capacity of 64 KiB afterwards shows that it was
  // replaced, not kept for its size.
  ASSERT_TRUE(third.reserve(3 * kMiB));
  third = std::move(second);
  EXPECT_EQ(third.capacity(), 64 * 1024u);
  EXPECT_EQ(std::string(third.data(), 5), "chunk");
}

TEST(PageBuffer, AnImpossibleSizeFailsAndLeavesTheBuffer) {
  PageBuffer buffer;
  ASSERT_TRUE(buffer.reserve(1));
  buffer.data()[0] = 'k';
  EXPECT_FALSE(buffer.reserve(SIZE_MAX / 2));
  EXPECT_EQ(buffer.capacity(), 64 * 1024u);
  EXPECT_EQ(buffer.data()[0], 'k');
}

}  // namespace
}  // namespace qh::util
