/*
 * Answers both adapter entry points with an error that names the configured plugin, so callers get
 * no PreparedAdapterSource and have no Cleanup to run; the context, version and debug arguments
 * are not read.
 */
#include "cmd/adapter_run.h"

#include "base/format.h"
#include "base/strings.h"

namespace qh::cmd {
namespace {

Error notAvailable(const config::ResolvedConfig& config) {
  return errorf("adapter plugin %q cannot run: adapter plugins are not available in this build",
                trim(config.Source.Plugin));
}

}  // namespace

Result<PreparedAdapterSource> prepareAdapterPackage(const Context&, const config::ResolvedConfig& config,
                                                     const std::string&, bool) {
  return notAvailable(config);
}

Result<PreparedAdapterSource> prepareAdapterPrepare(const Context&, const config::ResolvedConfig& config,
                                                     const std::string&) {
  return notAvailable(config);
}

}  // namespace qh::cmd
