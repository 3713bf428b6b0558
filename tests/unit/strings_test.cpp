// Text helpers.
#include <gtest/gtest.h>

#include "base/strings.h"

namespace qh {
namespace {

TEST(StringsTest, TrimHandlesUnicodeSpace) {
  EXPECT_EQ(trim(" \t\xc2\xa0x y\xe3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\xe3\x80"), "\xe3\x80");
  EXPECT_TRUE(isBlank(" \r\n"));
}

}  // namespace
}  // namespace qh
