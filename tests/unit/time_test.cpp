// Times with their offsets, in the RFC 3339 forms.
#include <gtest/gtest.h>

#include "base/time.h"

namespace qh {
namespace {

// RFC 3339 text is parsed and printed back: one form drops the fraction, another only its trailing
// zeros, and inUTC moves 07:08:09+02:00 to 05:08:09Z.
TEST(TimeTest, KeepsTheOffsetItWasGiven) {
  auto t = Time::parseRFC3339("2024-03-05T07:08:09.120+02:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->rfc3339(), "2024-03-05T07:08:09+02:00");
  EXPECT_EQ(t->rfc3339Nano(), "2024-03-05T07:08:09.12+02:00");
  EXPECT_EQ(t->dateTime(), "2024-03-05 07:08:09");
  EXPECT_EQ(t->inUTC().rfc3339(), "2024-03-05T05:08:09Z");
  EXPECT_EQ(Time().rfc3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(Time::parseRFC3339("0001-01-01T00:00:00Z")->isZero(), true);
  // February 2024 has 29 days, so the 30th is refused, not carried into March.
  EXPECT_FALSE(Time::parseRFC3339("2024-02-30T00:00:00Z").ok());
  EXPECT_FALSE(Time::parseRFC3339("2024-03-05 07:08:09Z").ok());
}

}  // namespace
}  // namespace qh
