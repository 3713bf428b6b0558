// The test executable: service addresses come from the environment so the
// end-to-end tests can point the tool at local fakes, and a few hidden
// commands exercise the shell's interrupt handling.
#include <cstdlib>
#include <string>

#include "cmd/root.h"
#include "cmd/test_commands.h"

namespace {

std::string fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  qh::cmd::ServiceAddresses addresses{
      fromEnv("QUILLHAVEN_TEST_API_BASE", "http://127.0.0.1:9/api"),
      fromEnv("QUILLHAVEN_TEST_AUTHORIZE_URL", "http://127.0.0.1:9/authorize"),
      fromEnv("QUILLHAVEN_TEST_RESOURCE_BASE", "http://127.0.0.1:9/static"),
      fromEnv("QUILLHAVEN_TEST_DOWNLOAD_DOMAIN", "http://127.0.0.1:9/download"),
      fromEnv("QUILLHAVEN_TEST_GITHUB_API_BASE", "http://127.0.0.1:9/github"),
  };
  return qh::cmd::execute(argc, argv, std::move(addresses), qh::cmd::addTestCommands);
}
