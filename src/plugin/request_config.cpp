/*
 * Cuts the plugin context down to what is sent in a request, by erasing keys from a freshly built
 * tree.
 */
#include "plugin/request_config.h"

#include <nlohmann/json.hpp>

#include "plugin/project_context.h"

namespace qh::plugin {

nlohmann::json buildAdapterPluginConfig(const config::ResolvedConfig* config, std::string_view baseDir) {
  nlohmann::json context = buildAdapterPluginContext(config, baseDir);
  for (const char* key : {"signing", "hooks", "update"}) context.erase(key);
  auto package = context.find("package");
  if (package == context.end()) return context;
  for (const char* key :
       {"packerVersion", "artifactName", "updateArtifactName", "manifestArtifactName", "preservePaths"})
    package->erase(key);
  // A package that held only "artifactName", say, is empty by now and is dropped like other empty
  // sections.
  if (package->empty()) context.erase(package);
  return context;
}

}  // namespace qh::plugin
