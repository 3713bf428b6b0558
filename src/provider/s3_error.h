#pragma once
// The error document an S3-compatible store answers a refused request with:
// <Error><Code>SignatureDoesNotMatch</Code><Message>...</Message>...</Error>.

#include <string>
#include <string_view>

namespace qh::provider {

// "SignatureDoesNotMatch: The request signature we calculated does not
// match ..." (the Code, and the Message when there is one, their XML
// entities decoded); the body as it is when it holds no Code.
std::string describeS3ErrorBody(std::string_view body);

}  // namespace qh::provider
