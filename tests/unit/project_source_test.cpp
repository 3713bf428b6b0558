// The project file's format, from its name and its first bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/project_source.h"

namespace qh::config {
namespace {

// Checks that a known extension settles the format in any letter case, and that otherwise the
// first non-blank byte decides: { or [ means json.
TEST(ProjectSourceTest, FormatDetection) {
  struct Case {
    std::string path, bytes, format;
  };
  // In the last row the dot belongs to the folder, even behind a backslash, so {} decides.
  const std::vector<Case> cases = {
      {"cfg.yaml", "{\"a\": 1}", "yaml"}, {"cfg.YML", "", "yaml"},
      {"cfg.JSON", "a: 1", "json"},       {"cfg.json ", "a: 1", "json"},
      {"cfg.txt", "  \n [1]", "json"},    {"cfg", " \t{", "json"},
      {"cfg", "a: {}", "yaml"},           {"-", "", "yaml"},
      {"dir.json/cfg", "a: 1", "yaml"},   {"dir.yaml\\cfg", "{}", "json"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectProjectConfigFormat(c.path, c.bytes), c.format) << c.path;
}

}  // namespace
}  // namespace qh::config
