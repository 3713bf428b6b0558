// Reading a plugin's answer out of its standard output.
#include <gtest/gtest.h>

#include "plugin/protocol.h"

namespace qh::plugin {
namespace {

// Feeds raw plugin output to decodePluginResponse and checks the fields that come out. The output
// may hold other lines around the answer, so the decoder has to pick one line, and when none will
// do its error is compared instead.
TEST(AdapterProtocolTest, MemberNamesInAnyCase) {
  // The members extra and defaults are there to show that unlisted content does not make the
  // answer fail.
  auto response = decodePluginResponse(
      R"({"Protocol":"quillhaven.plugin","VERSION":3,"ok":true,"manifest":{"Kind":"builder","apiVersion":2},)"
      R"("result":{"Source":{"root":"r","Files":["a",null]},"CLEANUPPATHS":["x"],"defaults":{"k":1}},)"
      R"("error":{"message":"note"},"extra":[1]})");
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->protocol, "quillhaven.plugin");
  EXPECT_EQ(response->version, 3);
  EXPECT_TRUE(response->ok);
  EXPECT_EQ(response->manifest.kind, "builder");
  EXPECT_EQ(response->manifest.apiVersion, 2);
  EXPECT_EQ(response->result.Source.Root, "r");
  // A null list item becomes an empty string, so the list keeps its length and positions.
  EXPECT_EQ(response->result.Source.Files, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(response->result.CleanupPaths, std::vector<std::string>{"x"});
  EXPECT_EQ(response->errorMessage, "note");
}

TEST(AdapterProtocolTest, TheLastLineThatDecodesWins) {
  const std::string good = R"({"protocol":"quillhaven.plugin","version":3})";
  struct Row {
    std::string output, expected;  // the protocol read, or the error
  };
  // A lone null decodes as an empty answer and not as an error. In the fifth row the type error of
  // the first line is told, although a later line is no JSON at all.
  const Row rows[] = {
      {"log\n" + good + "\r\n  \n", "quillhaven.plugin"},
      // Lines of the wrong shape or types are passed over.
      {good + "\n[1, 2]\n{\"version\": \"3\"}\n\"text\"\n", "quillhaven.plugin"},
      {"{\"protocol\": \"a\"}\n{\"protocol\": \"b\"}", "b"},
      {"  null  ", ""},
      {"{\"version\": 3.5}\nnot json", "cannot read response.version: want an integer, got number"},
      {"\n\n[1]\n", "cannot read response: want an object, got array"},
  };
  for (const Row& row : rows) {
    auto response = decodePluginResponse(row.output);
    EXPECT_EQ(response.ok() ? response->protocol : response.error().message(), row.expected) << row.output;
  }
}

}  // namespace
}  // namespace qh::plugin
