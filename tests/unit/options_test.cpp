// The readers of source.options and of the prepared defaults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/options.h"
#include "support/adapter_project.h"

namespace qh::plugin {
namespace {

using nlohmann::json;
using qh::testing::loadProject;

const char* kAdapter = "source: {type: adapter, plugin: demo}\n";

config::OptionMap options(const json& object) { return config::OptionMap(object); }

// Text is compared without surrounding blanks or letter case, so " Yes " and "ON" count; a number
// counts when it is not zero, whatever its sign or fraction. The value of big is 2^64-1, too large
// for a signed 64-bit integer.
TEST(AdapterOptionsTest, EnabledValues) {
  std::optional<config::OptionMap> opts = options({{"yes", " Yes "},
                                                   {"on", "ON"},
                                                   {"one", "1"},
                                                   {"two", 2},
                                                   {"negative", -1},
                                                   {"big", 18446744073709551615ull},
                                                   {"half", 0.5},
                                                   {"flag", true},
                                                   {"enabled", "enabled"},
                                                   {"zero", 0},
                                                   {"zeroFloat", 0.0},
                                                   {"list", {1}},
                                                   {"off", false},
                                                   {"blank", "  "}});
  for (const char* key : {"yes", "on", "one", "two", "negative", "big", "half", "flag"})
    EXPECT_TRUE(adapterOptionEnabled(opts, key)) << key;
  // The word enabled is not among the accepted texts, and a non-empty list does not count as set;
  // an absent key reads as off.
  for (const char* key : {"enabled", "zero", "zeroFloat", "list", "off", "blank", "missing"})
    EXPECT_FALSE(adapterOptionEnabled(opts, key)) << key;
  EXPECT_FALSE(adapterOptionEnabled(std::nullopt, "flag"));

  // Another option being on has no effect here; below, each of the three names is enough by
  // itself.
  EXPECT_FALSE(keepAdapterWorkspace(options({{"keepWorkspace", "no"}, {"other", true}})));
  for (const char* key : {"keepWorkspace", "keepStage", "keepWorkDir"})
    EXPECT_TRUE(keepAdapterWorkspace(options({{key, "yes"}}))) << key;
}

TEST(AdapterOptionsTest, TextAndPathOptions) {
  // The argument must be a complete braced YAML mapping: it is spliced in after options:, and the
  // brace appended last closes source.
  auto project = [](const char* optionsYaml) {
    return loadProject(std::string("source: {type: adapter, plugin: demo, options: ") + optionsYaml + "}\n");
  };
  // The quotes keep blanks that YAML would strip from a plain value, so the trimming seen below is
  // done by the readers.
  config::ResolvedConfig c =
      project("{version: ' 1.2.3 ', number: 7, outputDir: out/../dist, abs: /tmp//x/, blank: ' '}");
  EXPECT_EQ(adapterOptionText(c, "version"), "1.2.3");
  EXPECT_EQ(adapterOptionText(c, "number"), "");
  EXPECT_EQ(adapterOptionText(c, "missing"), "");
  // Joined to the base this is /base/out/../dist, which folds to /base/dist; an absolute path
  // ignores the base, and a blank one stays empty instead of becoming the base.
  EXPECT_EQ(adapterResolvedPathOption(c, "/base", "outputDir"), "/base/dist");
  EXPECT_EQ(adapterResolvedPathOption(c, "/base", "abs"), "/tmp/x");
  EXPECT_EQ(adapterResolvedPathOption(c, "/base", "blank"), "");
  EXPECT_EQ(resolveAdapterProjectDir(c, "/base"), "/base");

  // Relative outputs hang off the project folder, not the base: ' app/ ' becomes /base/app first,
  // then dist is joined to that.
  config::ResolvedConfig relative = project("{projectDir: ' app/ ', outputDir: dist}");
  EXPECT_EQ(resolveAdapterProjectDir(relative, "/base"), "/base/app");
  EXPECT_EQ(adapterResolvedPathOption(relative, "/base", "outputDir"), "/base/app/dist");

  config::ResolvedConfig absolute = project("{projectDir: /work/app, outputDir: dist}");
  EXPECT_EQ(adapterResolvedPathOption(absolute, "/base", "outputDir"), "/work/app/dist");

  EXPECT_EQ(adapterOptionText(loadProject(kAdapter), "version"), "");
}

TEST(AdapterOptionsTest, PreparedDefaultText) {
  // Keys are followed one level at a time, and only text at the end of the path is returned,
  // trimmed. A path that stops at an object, array or number, or must pass through the string
  // under publish, gives empty text.
  config::OptionMap defaults(json{{"version", " 2.0.0 "},
                                  {"number", 3},
                                  {"package", {{"name", " Demo "}, {"icon", json::array()}}},
                                  {"publish", "not an object"}});
  EXPECT_EQ(preparedDefaultText(defaults, {"version"}), "2.0.0");
  EXPECT_EQ(preparedDefaultText(defaults, {"package", "name"}), "Demo");
  EXPECT_EQ(preparedDefaultText(defaults, {"package", "icon"}), "");
  EXPECT_EQ(preparedDefaultText(defaults, {"publish", "appId"}), "");
  EXPECT_EQ(preparedDefaultText(defaults, {"number"}), "");
  EXPECT_EQ(preparedDefaultText(defaults, {"package"}), "");
  EXPECT_EQ(preparedDefaultText(defaults, {"missing", "name"}), "");
  EXPECT_EQ(preparedDefaultText(config::OptionMap(), {"version"}), "");
}

}  // namespace
}  // namespace qh::plugin
