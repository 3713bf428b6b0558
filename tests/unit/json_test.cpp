// The JSON layer: the writer's house rules, member lookup, parse errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace qh {
namespace {

TEST(JsonTest, WriterAppliesTheHouseRules) {
  nlohmann::ordered_json doc;
  doc["z"] = "<a & b>";
  doc["a"] = 1.0;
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
  nlohmann::json sorted = {{"b", 1}, {"a", {1, "x"}}};
  EXPECT_EQ(json::encode(sorted, 0), "{\"a\":[1,\"x\"],\"b\":1}");
}

TEST(JsonTest, MembersMatchExactlyFirstThenWithoutCase) {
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

std::string nested(int depth, std::string_view inner = "1") {
  std::string text;
  for (int i = 0; i < depth; i++) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (int i = depth - 1; i >= 0; i--) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonTest, NestingIsBoundedWithTheDeepestPlace) {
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
      EXPECT_EQ(json::parse(json::encode(*parsed)).ok(), true);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

TEST(JsonTest, TheFirstValueIsBoundedToo) {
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
