// Digests, HMAC and encodings against known values.
#include <gtest/gtest.h>

#include "base/digest.h"

namespace qh {
namespace {

// The empty input must still give a full digest, and two bytes make Base64 pad with one equals
// sign. The HMAC is compared in hex, through hexEncode.
TEST(DigestTest, KnownValues) {
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base64Encode("ab"), "YWI=");
  EXPECT_EQ(hexEncode(hmacSha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

}  // namespace
}  // namespace qh
