// The test executable: service addresses come from the environment so the
// end-to-end tests can point the tool at local fakes, and a few hidden
// commands exercise the shell's interrupt handling.
#include <cstdlib>
#include <string>

#include "base/builtin_addresses.h"
#include "cmd/extra_commands.h"
#include "cmd/test_commands.h"

namespace qh::builtin {
namespace {

std::string fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

std::string apiBase() { return fromEnv("QUILLHAVEN_TEST_API_BASE", "http://127.0.0.1:9/api"); }
std::string authorizeURL() { return fromEnv("QUILLHAVEN_TEST_AUTHORIZE_URL", "http://127.0.0.1:9/authorize"); }
std::string resourceBase() { return fromEnv("QUILLHAVEN_TEST_RESOURCE_BASE", "http://127.0.0.1:9/static"); }
std::string downloadDomain() { return fromEnv("QUILLHAVEN_TEST_DOWNLOAD_DOMAIN", "http://127.0.0.1:9/download"); }

}  // namespace qh::builtin

namespace qh::cmd {

void addExtraCommands(cli::Command& root) { addTestCommands(root); }

}  // namespace qh::cmd
