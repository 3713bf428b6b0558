// The JSON layer: the writer's house rules, member lookup, parse errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/utf8.h"

namespace qh {
namespace {

TEST(JsonTest, WriterAppliesTheHouseRules) {
  // ordered_json keeps insertion order, so z must come out before a; the plain json further down
  // sorts its keys instead.
  nlohmann::ordered_json doc;
  doc["z"] = "<a & b>";
  doc["a"] = 1.0;
  // The largest uint64 and the negative number below, which is -(2^53 + 1), have no exact double,
  // so a writer that went through double would change their digits.
  doc["big"] = uint64_t{18446744073709551615ull};
  doc["neg"] = int64_t{-9007199254740993};
  doc["tiny"] = 1e-7;
  doc["huge"] = 1e21;
  doc["frac"] = 0.1;
  doc["bad"] = std::string("ok\xff");
  doc["ctl"] = std::string("\x01\n");
  doc["empty"] = nlohmann::ordered_json::object();
  doc["list"] = nlohmann::ordered_json::array({1, 2});
  EXPECT_EQ(json::encode(doc),
            "{\n"
            "  \"z\": \"\\u003ca \\u0026 b\\u003e\",\n"
            "  \"a\": 1,\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"neg\": -9007199254740993,\n"
            "  \"tiny\": 1e-7,\n"
            "  \"huge\": 1e+21,\n"
            "  \"frac\": 0.1,\n"
            "  \"bad\": \"ok\\ufffd\",\n"
            "  \"ctl\": \"\\u0001\\n\",\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ]\n"
            "}");
  // An indent of 0 gives one line with no spaces at all, with the keys sorted.
  nlohmann::json sorted = {{"b", 1}, {"a", {1, "x"}}};
  EXPECT_EQ(json::encode(sorted, 0), "{\"a\":[1,\"x\"],\"b\":1}");
}

TEST(JsonTest, StringsAreQuotedByTheHouseRules) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain ASCII 0-9 ~/.", R"("plain ASCII 0-9 ~/.")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8x\xe2\x80\xa9\xe2\x80\xa7", "\"\\u2028x\\u2029\xe2\x80\xa7\""},
      {"\xff", R"("\ufffd")"},
      {"\x80x", R"("\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                                   // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                         // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},               // above U+10FFFF
      {"ab\xe6\x97", R"("ab\ufffd\ufffd")"},                               // cut short at the end
      {"\xe6\x97<\xe6\x97\xa5", "\"\\ufffd\\ufffd\\u003c\xe6\x97\xa5\""},  // cut short before more
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::quoteString(c.text), c.quoted);
    // Starting from a bracket shows that appendQuoted adds to the text already there and does not
    // replace it.
    std::string out = "[";
    json::appendQuoted(out, c.text);
    EXPECT_EQ(out, "[" + c.quoted);
  }
}

TEST(JsonTest, QuotedStringsReadBackAsTheirValidUTF8) {
  // Every string of three bytes from a mix of plain, escaped, lead and
  // continuation bytes.
  const std::string bytes = "a\"\\<&\x01\x7f\x80\xa8\xa9\xc3\xe2\xed\xf0\xff";
  for (char a : bytes) {
    for (char b : bytes) {
      for (char c : bytes) {
        const std::string text{a, b, c};
        const std::string quoted = json::quoteString(text);
        auto read = json::parse(quoted);
        ASSERT_TRUE(read.ok()) << quoted;
        EXPECT_EQ(read->get<std::string>(), utf8::sanitize(text)) << quoted;
        // unsigned char matters here: as a signed char, bytes from 0x80 up would be negative and
        // fail the comparison with 0x20.
        for (unsigned char q : quoted) EXPECT_TRUE(q >= 0x20 && q != '<' && q != '>' && q != '&') << quoted;
        EXPECT_EQ(quoted.find("\xe2\x80\xa8"), std::string::npos) << quoted;
      }
    }
  }
}

TEST(JsonTest, MembersMatchExactlyFirstThenWithoutCase) {
  // Token differs from token in case alone, so a lookup that ignored case from the start could
  // return 1 instead of 2.
  auto doc = nlohmann::json::parse(R"({"Token": 1, "token": 2, "USER": 3})");
  EXPECT_EQ(json::findMember(doc, "token")->get<int>(), 2);
  EXPECT_EQ(json::findMember(doc, "user")->get<int>(), 3);
  EXPECT_EQ(json::findMember(doc, "missing"), nullptr);
}

TEST(JsonTest, ParseErrorsNameThePlaceNotTheText) {
  auto bad = json::parse("{\n  \"token\": secret-value\n}");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().find("secret"), std::string::npos);
  EXPECT_NE(bad.error().message().find("line 2"), std::string::npos);
}

// Alternates arrays and objects, starting with an array: nested(3) is [{"k":[1]}]. Each array and
// object pair opens with 6 characters, which the expected columns below depend on.
std::string nested(int depth, std::string_view inner = "1") {
  std::string text;
  for (int i = 0; i < depth; i++) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (int i = depth - 1; i >= 0; i--) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonTest, NestingIsBoundedWithTheDeepestPlace) {
  // The place reported is the bracket that opens level 513. In nested(513), 256 pairs take 1536
  // characters, so it stands in column 1537. After {"a": the outer object uses up one level, so
  // 255 pairs and one bracket, 1531 characters, come first and the column is 1532. The text cut at
  // 2000 characters reports its depth, not its missing end.
  struct Case {
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {nested(512), ""},
      {nested(511, "\"[[[[{{{{\\\"[[[[\""), ""},  // brackets inside strings do not count
      {nested(513), "JSON nests deeper than 512 levels at line 1, column 1537"},
      {"{\"a\":\n" + nested(55'000), "JSON nests deeper than 512 levels at line 2, column 1532"},
      {nested(600).substr(0, 2000), "JSON nests deeper than 512 levels at line 1, column 1537"},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().message();
      // The writer's output for a document at the limit must itself stay within the limit when
      // read back.
      EXPECT_EQ(json::parse(json::encode(*parsed)).ok(), true);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

TEST(JsonTest, TheFirstValueIsBoundedToo) {
  // Columns count bytes from the start of the line, including what precedes the value. The
  // byte-order mark is 3 bytes, so 1537 becomes 1540; after a line break the mark no longer
  // counts, and the one tab gives 1538. The 8 characters of {"data": also open a level, so the
  // place is 8 + 1532 = 1540.
  struct Case {
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {"{\"data\":" + nested(1'000'000) + "}", "JSON nests deeper than 512 levels at line 1, column 1540"},
      {" \n" + nested(513), "JSON nests deeper than 512 levels at line 2, column 1537"},
      // The reader skips a byte-order mark before the value, so the limit does too.
      {"\xEF\xBB\xBF" + nested(1'000'000), "JSON nests deeper than 512 levels at line 1, column 1540"},
      {"\xEF\xBB\xBF \r\n\t" + nested(513), "JSON nests deeper than 512 levels at line 2, column 1538"},
      {"\xEF\xBB\xBF" + nested(512), ""},
      {nested(512) + " trailing", ""},
      // What follows the first value is not read, however deep.
      {nested(512) + nested(600), ""},
      {"7 " + nested(600), ""},
  };
  for (const Case& c : cases) {
    auto parsed = json::parseFirstValue(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace qh
