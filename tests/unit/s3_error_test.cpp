// What an S3-compatible store's error document says, as a message shows it.
#include <gtest/gtest.h>

#include <string>

#include "provider/s3_error.h"

namespace qh::provider {
namespace {

TEST(S3ErrorBodyTest, TheCodeAndMessageStandForTheDocument) {
  struct Case {
    std::string body;
    std::string shown;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>The request "
       "signature we calculated does not match the signature you provided.</Message><RequestId>4442587FB7D0A2F9"
       "</RequestId></Error>",
       "SignatureDoesNotMatch: The request signature we calculated does not match the signature you provided."},
      {"<Error><Code>AccessDenied</Code></Error>", "AccessDenied"},
      {"<Error><Message> Key &quot;a&amp;b&quot; &lt;x&gt; isn&apos;t there </Message><Code> NoSuchKey </Code>"
       "</Error>",
       "NoSuchKey: Key \"a&b\" <x> isn't there"},
      {"<Error><Code>Cut", "<Error><Code>Cut"},  // no whole Code: the body as it is
      {"Bad Gateway", "Bad Gateway"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describeS3ErrorBody(c.body), c.shown) << c.body;
}

}  // namespace
}  // namespace qh::provider
