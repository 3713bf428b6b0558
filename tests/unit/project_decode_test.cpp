// Decoding project YAML and JSON: key matching, scalar spelling, anchors and
// merge keys, wrong kinds, and free-form options.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/errors.h"
#include "config/project_decode.h"
#include "config/project_defaults.h"

namespace qh::config {
namespace {

using Vec = std::vector<std::string>;

// A text that fails to decode, as JSON or as YAML, and its message.
struct ErrorCase {
  std::string text;
  // Picks the decoder: true for JSON, false for YAML.
  bool json;
  // The complete message, compared exactly. The YAML messages start with a line number; the JSON
  // ones for a wrong kind give only the key path.
  std::string message;
};

// Runs each text through its decoder and goes on after a mismatch, so one run shows all the wrong
// messages.
void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto doc = c.json ? decodeProjectJSON(c.text) : decodeProjectYAML(c.text);
    // A text that decodes by mistake yields "decoded", which shows up as a plain mismatch; error()
    // is read only when there is an error.
    EXPECT_EQ(doc.ok() ? "decoded" : doc.error().message(), c.message) << c.text;
  }
}

TEST(ProjectDecodeTest, YamlKeysExactJsonKeysFolded) {
  // The two spellings of productName are different keys in YAML, so they are no repeat, and
  // PUBLISH does not open the publish section.
  auto yaml = decodeProjectYAML("ProductName: Other\nproductName: Demo\nPUBLISH: {provider: s3}\n");
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(yaml->ProductName.value_or(""), "Demo");
  EXPECT_FALSE(yaml->Publish.has_value());

  auto json = decodeProjectJSON(R"({"PRODUCTNAME": "Folded", "Publish": {"PROVIDER": "s3"}, "extra": [1]})");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // document that decoded.
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(json->ProductName.value_or(""), "Folded");
  ASSERT_TRUE(json->Publish.has_value());
  EXPECT_EQ(json->Publish->Provider.value_or(""), "s3");

  // With both spellings present, the exact one wins over the folded one, and the pair is not
  // reported as a key written twice.
  auto exactFirst = decodeProjectJSON(R"({"ProductName": "Folded", "productName": "Exact"})");
  ASSERT_TRUE(exactFirst.ok());
  EXPECT_EQ(exactFirst->ProductName.value_or(""), "Exact");
}

// Read as numbers, 1.10 would turn into 1.1 and 0123 would lose its zero, so text fields must take
// the scalar as it was written.
TEST(ProjectDecodeTest, YamlScalarsKeepTheirSpelling) {
  auto doc = decodeProjectYAML(R"(
appId: 0123
package:
  packerVersion: 1.10
  name: 1e3
  targets: [007, true, ~]
  windows:
    oneClick: yes
    runAfterFinish: Off
    allowChangeInstallationDirectory: N
    createStartMenuShortcut: TRUE
    appId: ''
signing:
  windows: ~
icon: null
productName:
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->AppID.value_or(""), "0123");
  EXPECT_EQ(doc->Package.PackerVersion.value_or(""), "1.10");
  EXPECT_EQ(doc->Package.Name, "1e3");
  // A null inside a list is kept as an empty text, so the list still has three entries; a null
  // under a key makes the field absent instead.
  EXPECT_EQ(doc->Package.Targets.value_or(Vec{}), (Vec{"007", "true", ""}));
  const auto& w = *doc->Package.Windows;
  // Comparing with a filled optional tells a written false from an absent value, which a plain
  // truth test would mix up.
  EXPECT_EQ(w.OneClick, std::optional<bool>(true));
  EXPECT_EQ(w.RunAfterFinish, std::optional<bool>(false));
  EXPECT_EQ(w.AllowChangeInstallationDirectory, std::optional<bool>(false));
  EXPECT_EQ(w.CreateStartMenuShortcut, std::optional<bool>(true));
  EXPECT_FALSE(w.AppID.has_value());  // empty counts as absent
  // The section exists because its mapping was written, even though the only key in it is null.
  ASSERT_TRUE(doc->Signing.has_value());
  EXPECT_FALSE(doc->Signing->Windows.has_value());  // null counts as absent
  EXPECT_FALSE(doc->Icon.has_value());
  EXPECT_FALSE(doc->ProductName.has_value());
}

TEST(ProjectDecodeTest, AnchorsAndMergeKeys) {
  // The anchor sits under a top-level key the decoder does not know, which does no harm: the alias
  // still resolves.
  auto doc = decodeProjectYAML(R"(
x-base: &base {owner: acme, repo: app}
publish:
  github:
    <<: *base
    repo: other
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // The owner comes only from the merged mapping, while the repo written beside the merge key
  // overrides the merged app and is no duplicate.
  EXPECT_EQ(doc->Publish->GitHub->Owner.value_or(""), "acme");
  EXPECT_EQ(doc->Publish->GitHub->Repo.value_or(""), "other");

  // Two plain keys in one mapping are an error, in contrast to the merge override above. The
  // message gives the line of the repeat first, then that of the first use.
  auto dup = decodeProjectYAML("appId: a\nappId: b\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "line 2: mapping key \"appId\" already defined at line 1");
}

TEST(ProjectDecodeTest, WrongKindsAreErrors) {
  // JSON is stricter than YAML here: the string "yes" is refused for a boolean and the number 5
  // for a text, while YAML takes both spellings. The unquoted hook line is a mapping to YAML, with
  // key "echo Done" and value $QH_VERSION, hence the hint about quoting.
  const std::vector<ErrorCase> cases = {
      {"productName: [a]\n", false, "line 1: productName: expected text, found a list"},
      {"publish: yes\n", false, "line 1: publish: expected a mapping, found text"},
      {"package:\n  targets: zip\n", false, "line 2: package.targets: expected a list, found text"},
      {"package: {targets: [[a]]}\n", false, "line 1: package.targets entry: expected text, found a list"},
      {"hooks:\n  beforePack:\n    - echo Done: $QH_VERSION\n", false,
       "line 3: hooks.beforePack entry: expected text, found a mapping (text that holds \": \" must be quoted)"},
      {"signing: {enabled: maybe}\n", false,
       "line 1: signing.enabled: expected a boolean (true/false, yes/no, on/off)"},
      {"[1, 2]\n", false, "line 1: expected a mapping at the top level, found a list"},
      {"source: {options: [1]}\n", false, "line 1: source.options: expected a mapping, found a list"},
      {R"({"productName": 5})", true, "productName: expected a string, found number"},
      {R"({"signing": {"enabled": "yes"}})", true, "signing.enabled: expected a boolean, found string"},
      {R"({"package": {"targets": "zip"}})", true, "package.targets: expected an array, found string"},
      {R"({"package": {"extraFiles": [{"from": 1}]}})", true,
       "package.extraFiles entry.from: expected a string, found number"},
      {R"([1])", true, "expected an object at the top level, found array"},
  };
  expectErrors(cases);
  // JSON null is absent, like YAML null.
  auto nulls = decodeProjectJSON(R"({"productName": null, "publish": null, "package": null})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().message();
  // The package section is not an optional, so its null has no absence to test; decoding without
  // an error is the check.
  EXPECT_FALSE(nulls->ProductName || nulls->Publish);
}

// A parser keeps the last of two members of one name: the file would say
// two things and be read as one without a word.
TEST(ProjectDecodeTest, KeyWrittenTwiceIsAnErrorNamingItAndBothLines) {
  const std::vector<ErrorCase> cases = {
      {"productName: A\nproductName: B\n", false, "line 2: mapping key \"productName\" already defined at line 1"},
      {"{\n  \"productName\": \"A\",\n  \"productName\": \"B\"\n}\n", true,
       "line 3: key \"productName\" already defined at line 2"},
      {"{\"package\": {\"name\": \"A\",\n \"targets\": [\"zip\"],\n \"n\\u0061me\": \"B\"}}", true,
       "line 3: key \"name\" already defined at line 1"},
      {"{\"package\": {\"extraFiles\": [{\"from\": \"a\"},\n {\"to\": \"b\", \"to\": \"c\"}]}}", true,
       "line 2: key \"to\" already defined at line 2"},
      {"{\"source\": {\"options\": {\"deep\": {\"x\": 1,\n\"x\": 2}}}}", true,
       "line 2: key \"x\" already defined at line 1"},
      {"{\"zed\": 1, \"zed\": 2}", true, "line 1: key \"zed\" already defined at line 1"},
  };
  expectErrors(cases);
  // One name in two objects, or in an object and the array beside it, is no repeat.
  auto apart = decodeProjectJSON(R"({"package": {"name": "A"}, "publish": {"s3": {"name": "B"}},
                                     "hooks": {"beforePack": ["name", "name"]}})");
  EXPECT_TRUE(apart.ok()) << apart.error().message();
}

// Unknown keys do not fail the decoding; they are collected on the side, with a suggestion when a
// known key is close.
TEST(ProjectDecodeTest, UnknownKeysAreListedWithTheKnownKeyTheyMayMean) {
  struct Case {
    std::string name;
    bool json;
    std::string text;
    std::vector<std::string> unknown;  // described
  };
  // Nothing below source.options is reported, since any key is allowed there. In the JSON case
  // PRODUCTNAME and TARGETS match by folding and are not listed, and the path of Target uses the
  // known spelling of its parent: package, not Package. Keys with no near match, such as Zed, get
  // no suggestion.
  const std::vector<Case> cases = {
      {"yaml, exact keys",
       false,
       "productname: x\npackage:\n  target: zip\n  extraFiles: [{form: a, to: b}, {from: c, too: d}]\n"
       "  windows: {msix: {tool: m, toolz: n}}\nsource:\n  options: {anything: 1, deep: {er: 2}}\n"
       "  executable: a.exe\nhooks: {beforePak: [x]}\nnothing: 1\n",
       // In the order they are written.
       {"unknown key productname (did you mean productName?)",
        "unknown key package.target (did you mean package.targets?)",
        "unknown key package.extraFiles[0].form (did you mean package.extraFiles[0].from?)",
        "unknown key package.extraFiles[1].too (did you mean package.extraFiles[1].to?)",
        "unknown key package.windows.msix.toolz (did you mean package.windows.msix.tool?)",
        "unknown key hooks.beforePak (did you mean hooks.beforePack?)", "unknown key nothing"}},
      {"json, keys without regard to case",
       true,
       R"({"extra": [1], "PRODUCTNAME": "x", "Package": {"TARGETS": ["zip"], "Target": "zip"},
           "source": {"Options": {"anything": 1}}, "Zed": 1})",
       {"unknown key extra", "unknown key package.Target (did you mean package.targets?)", "unknown key Zed"}},
      {"nothing unknown", false, "productName: x\nsource: {options: {free: form}}\n", {}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each case starts with an empty list.
    std::vector<UnknownKey> unknown;
    auto doc = c.json ? decodeProjectJSON(c.text, &unknown) : decodeProjectYAML(c.text, &unknown);
    // A failure here ends the whole test, so later cases do not run; the case name in the message
    // tells where it stopped.
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
    std::vector<std::string> described;
    for (const auto& key : unknown) described.push_back(describeUnknownKey(key));
    EXPECT_EQ(described, c.unknown) << c.name;
  }
}

TEST(ProjectDecodeTest, OptionsKeepFreeFormValues) {
  // The numbers are chosen to break a detour through other types: 12345678901234567891 is above
  // the signed 64-bit maximum but fits unsigned, and -9007199254740993 is one past 2^53 in size,
  // which a double would round to -9007199254740992.
  auto json = decodeProjectJSON(R"({"source": {"options": {"big": 12345678901234567891, "neg": -9007199254740993,
      "f": 0.25, "nested": {"list": [1, "two", null, false]}}}})");
  ASSERT_TRUE(json.ok()) << json.error().message();
  ResolvedConfig r = resolve(*json);
  ASSERT_TRUE(r.Source.Options.has_value());
  // A reference into r, so r must stay alive while o is used.
  const nlohmann::json& o = r.Source.Options->json();
  EXPECT_EQ(o["big"].get<uint64_t>(), 12345678901234567891ull);
  EXPECT_EQ(o["neg"].get<int64_t>(), -9007199254740993ll);
  EXPECT_EQ(o["nested"]["list"], nlohmann::json::parse(R"([1, "two", null, false])"));

  // In free-form options there is no field type to convert to, so yes stays the text "yes",
  // although a boolean field reads it as true. Quotes keep 42 a text, and a null stays in the
  // mapping as null instead of vanishing.
  auto yaml = decodeProjectYAML(
      "source:\n  options:\n    keepWorkspace: true\n    port: 8080\n    big: 12345678901234567891\n"
      "    ratio: 1.5\n    word: yes\n    quoted: \"42\"\n    none: ~\n    list: [a, 2]\n    deep: {k: v}\n");
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  ResolvedConfig y = resolve(*yaml);
  EXPECT_EQ(y.Source.Options->json(),
            nlohmann::json::parse(R"({"keepWorkspace": true, "port": 8080, "big": 12345678901234567891,
                "ratio": 1.5, "word": "yes", "quoted": "42", "none": null, "list": ["a", 2], "deep": {"k": "v"}})"));
  // The resolved mapping is a copy of its own.
  QuillhavenConfig doc = *yaml;
  ResolvedConfig copy = resolve(doc);
  // The write must come after resolve: were the mapping shared, the resolved copy would now read 1
  // instead of 8080.
  doc.Source->Options->json()["port"] = 1;
  EXPECT_EQ(copy.Source.Options->json()["port"], 8080);
}

}  // namespace
}  // namespace qh::config
