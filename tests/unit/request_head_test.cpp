// The head of a request as the loopback server reads it: what it takes and
// what it turns away.
#include "loopback/request_head.h"

#include <gtest/gtest.h>

namespace qh::loopback {
namespace {

// The input carries no closing blank line, so the last field ends with the text. The query is cut
// from the path, values lose their outer blanks, and a field without a value is kept as "".
TEST(RequestHead, ReadsTheRequestLineAndTheFields) {
  std::optional<RequestHead> head =
      parseRequestHead("POST /callback?x=1 HTTP/1.1\r\nHost: localhost:9\r\nContent-Length:  12 \r\nX-Empty:");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->path, "/callback");
  ASSERT_EQ(head->headers.size(), 3u);
  EXPECT_EQ(head->headers[0], (std::pair<std::string, std::string>{"Host", "localhost:9"}));
  EXPECT_EQ(head->headers[1], (std::pair<std::string, std::string>{"Content-Length", "12"}));
  EXPECT_EQ(head->headers[2], (std::pair<std::string, std::string>{"X-Empty", ""}));
}

// One bad field refuses the whole head; it is not skipped. The rows also cover missing parts,
// another protocol version, a target without a leading slash, a space inside the target and a
// method with a character that HTTP does not allow there.
TEST(RequestHead, MalformedHeadsAreRefused) {
  const char* cases[] = {
      "",
      "GET",
      "GET /callback",
      "GET /callback HTTP/2",
      "GET callback HTTP/1.1",
      "GET /a b HTTP/1.1",
      "G(T /callback HTTP/1.1",
      "GET /callback HTTP/1.1\r\nno colon here",
      "GET /callback HTTP/1.1\r\nBad Name: x",
      "GET /callback HTTP/1.1\r\n: no name",
  };
  for (const char* text : cases) EXPECT_FALSE(parseRequestHead(text)) << text;
}

}  // namespace
}  // namespace qh::loopback
