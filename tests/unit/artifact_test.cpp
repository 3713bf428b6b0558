// Content types of the files handed to the publish providers.
#include <gtest/gtest.h>

#include "provider/artifact.h"

namespace qh::provider {
namespace {

// Letter case is ignored, and both slashes end a path element, so "out.json/setup" has no
// extension to go by. Only the last extension counts: "archive.json.gz" is judged by .gz and falls
// back to the general binary type.
TEST(PublishArtifactTest, ContentTypeByTheLastElementsExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"latest.yml", "text/yaml; charset=utf-8"},
      {"feed.YAML", "text/yaml; charset=utf-8"},
      {"demo-1.0.0.Json", "application/json"},
      {"Demo-Setup-1.0.0.zip", "application/octet-stream"},
      {"demo-1.0.0-full.bin", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"out.json/setup", "application/octet-stream"},
      {"C:\\out.yml\\setup", "application/octet-stream"},
      {"dir\\manifest.json", "application/json"},
      {"archive.json.gz", "application/octet-stream"},
  };
  // The name is added to the failure text because the cases share one line.
  for (const auto& [name, type] : cases) EXPECT_EQ(detectPublishArtifactContentType(name), type) << name;
}

}  // namespace
}  // namespace qh::provider
