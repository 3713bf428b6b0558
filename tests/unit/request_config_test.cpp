// The plugin configuration: the part of the project a plugin may rewrite.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/project_context.h"
#include "plugin/request_config.h"
#include "support/adapter_project.h"

namespace qh::plugin {
namespace {

using nlohmann::json;
using qh::testing::loadProject;

// Ends with a newline so that each test can append its own YAML keys.
const char* kAdapter = "source: {type: adapter, plugin: demo}\n";

TEST(AdapterPluginConfigTest, LeavesOutWhatOnlyPackagingUses) {
  config::ResolvedConfig c = loadProject(std::string(kAdapter) + R"(productName: Demo
update: {mode: manual}
signing: {windows: {pfx: a.pfx}}
hooks: {beforePack: [build.sh]}
package:
  name: demo
  packerVersion: 1.2.3
  artifactName: "${name}.zip"
  updateArtifactName: u
  manifestArtifactName: m
  preservePaths: [data]
)");
  json context = buildAdapterPluginContext(&c, "/base");
  // The full context still has these keys, so their absence below is the work of
  // buildAdapterPluginConfig and not of loading.
  for (const char* key : {"signing", "hooks", "update"}) EXPECT_TRUE(context.contains(key)) << key;
  // Of the package section only the name survives; the five packaging keys go.
  EXPECT_EQ(buildAdapterPluginConfig(&c, "/base"), json({{"productName", "Demo"}, {"package", {{"name", "demo"}}}}));

  config::ResolvedConfig onlyPacking = loadProject(std::string(kAdapter) + "package: {packerVersion: 1.0.0}\n");
  // A package section left with nothing is dropped itself, giving {} and not {"package": {}}.
  EXPECT_EQ(buildAdapterPluginConfig(&onlyPacking, "/base"), json::object());
  // A null configuration gives an empty object too, not JSON null.
  EXPECT_EQ(buildAdapterPluginConfig(nullptr, "/base"), json::object());
}

}  // namespace
}  // namespace qh::plugin
