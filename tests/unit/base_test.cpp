// Tests of the small base layer: JSON writing rules, time, paths, context.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/context.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/time.h"

namespace qh {
namespace {

// Checks the base helpers through their public calls, with fixed inputs and exact expected
// results. Each test builds its own values and shares no state with the others, so their order
// does not matter. Failures are checked beside successes: refused text comes back as a result that
// is not ok, and the context tests compare both the kind of an error and its message. The deadline
// test runs on the real clock.
TEST(JsonTest, WriterAppliesTheHouseRules) {
  nlohmann::ordered_json doc;
  doc["z"] = "<a & b>";
  doc["a"] = 1.0;
  // This is 2^64 - 1, and the next value is -(2^53 + 1). A double holds neither exactly, so the
  // digits survive only if integers never pass through floating point.
  doc["big"] = uint64_t{18446744073709551615ull};
  doc["neg"] = int64_t{-9007199254740993};
  doc["tiny"] = 1e-7;
  doc["huge"] = 1e21;
  doc["frac"] = 0.1;
  // A lone 0xff byte is not valid UTF-8; it must come out as the escaped replacement character.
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
  // Unlike ordered_json above, nlohmann::json sorts its keys, so "a" is written first. Indent 0
  // puts everything on one line without spaces.
  nlohmann::json sorted = {{"b", 1}, {"a", {1, "x"}}};
  EXPECT_EQ(json::encode(sorted, 0), "{\"a\":[1,\"x\"],\"b\":1}");
}

TEST(JsonTest, MembersMatchExactlyFirstThenWithoutCase) {
  // The sorted keys put "Token" before "token", so a search that took the first match without case
  // would return 1.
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

// Alternates arrays and objects, closing them in reverse order: nested(3) is [{"k":[1]}].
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

TEST(TimeTest, KeepsTheOffsetItWasGiven) {
  auto t = Time::parseRFC3339("2024-03-05T07:08:09.120+02:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->rfc3339(), "2024-03-05T07:08:09+02:00");
  // The fraction loses its trailing zero, .120 to .12, while rfc3339() drops it whole.
  EXPECT_EQ(t->rfc3339Nano(), "2024-03-05T07:08:09.12+02:00");
  EXPECT_EQ(t->dateTime(), "2024-03-05 07:08:09");
  EXPECT_EQ(t->inUTC().rfc3339(), "2024-03-05T05:08:09Z");
  EXPECT_EQ(Time().rfc3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(Time::parseRFC3339("0001-01-01T00:00:00Z")->isZero(), true);
  EXPECT_FALSE(Time::parseRFC3339("2024-02-30T00:00:00Z").ok());
  EXPECT_FALSE(Time::parseRFC3339("2024-03-05 07:08:09Z").ok());
}

TEST(PathTest, JoinAndCleanAreLexical) {
  EXPECT_EQ(path::join("a", "/b"), "a/b");
  EXPECT_EQ(path::join("/a/b", "../c"), "/a/c");
  // A ".." that climbs above a relative path is kept; in the rooted path below it is dropped.
  EXPECT_EQ(path::join("a", "../../c"), "../c");
  EXPECT_EQ(path::clean("/../x//y/."), "/x/y");
  EXPECT_EQ(path::clean(""), ".");
  EXPECT_EQ(path::base("a/b.exe"), "b.exe");
  EXPECT_EQ(path::dir("a/b.exe"), "a");
  EXPECT_EQ(path::ext("a.b/c"), "");
  EXPECT_EQ(path::ext("c.tar.gz"), ".gz");
  bool ok;
  EXPECT_EQ(path::rel("/a/b", "/a/c/d", &ok), "../c/d");
  EXPECT_TRUE(ok);
}

TEST(PathTest, IsWithinComparesWholeElements) {
  EXPECT_TRUE(path::isWithin("/out/App-v1", "/out/App-v1"));
  EXPECT_TRUE(path::isWithin("/out/App-v1/", "/out/App-v1/package/a"));
  EXPECT_TRUE(path::isWithin("/out/App-v1", "/out/App-v1/x/../y"));
  EXPECT_TRUE(path::isWithin("/", "/etc"));
  EXPECT_TRUE(path::isWithin("./res", "res/a"));
  // A plain prefix test would accept this one, since "/out/App-v10/a" starts with "/out/App-v1".
  EXPECT_FALSE(path::isWithin("/out/App-v1", "/out/App-v10/a"));
  EXPECT_FALSE(path::isWithin("/out/App-v1", "/out/App-v1/../b"));
  EXPECT_FALSE(path::isWithin("/out/app-v1", "/out/App-v1/a"));
}

TEST(StringsTest, TrimHandlesUnicodeSpace) {
  // The bytes are a no-break space (U+00A0) and an ideographic space (U+3000); the next line cuts
  // the latter short, and such a fragment must stay.
  EXPECT_EQ(trim(" \t\xc2\xa0x y\xe3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\xe3\x80"), "\xe3\x80");
  EXPECT_TRUE(isBlank(" \r\n"));
}

TEST(ContextTest, CancellationReachesChildrenAndTheWaitFd) {
  auto [root, cancelRoot] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(root);
  EXPECT_FALSE(child.err());
  cancelRoot();
  EXPECT_TRUE(is(child.err(), ErrCanceled));
  EXPECT_EQ(child.err().message(), "context canceled");
  char byte;
  // Cancelling the root makes the child's descriptor readable, so code that waits on descriptors
  // can wake up.
  EXPECT_EQ(::read(child.waitFd(), &byte, 1), 1);
  // A child made after the cancel starts out done.
  auto [late, cancelLate] = withCancel(root);
  EXPECT_TRUE(late.done());
}

TEST(ContextTest, DeadlinePassesAsItsOwnError) {
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::milliseconds(20));
  EXPECT_TRUE(is(ctx.waitFor(std::chrono::seconds(5)), ErrDeadlineExceeded));
  EXPECT_EQ(ctx.err().message(), "context deadline exceeded");
  cancel();
  // The first error stays: a cancel after the deadline does not replace it.
  EXPECT_TRUE(is(ctx.err(), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace qh

#include "base/digest.h"

namespace qh {
namespace {

TEST(DigestTest, KnownValues) {
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base64Encode("ab"), "YWI=");
  // hmacSha256 gives raw bytes, so they are turned into hex for comparison.
  EXPECT_EQ(hexEncode(hmacSha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

}  // namespace
}  // namespace qh
