// The shipped executable: built-in service addresses, no extra commands.
#include "base/builtin_addresses.h"
#include "cmd/extra_commands.h"

namespace qh::builtin {

std::string apiBase() { return QH_API_BASE; }
std::string authorizeURL() { return QH_AUTHORIZE_URL; }
std::string resourceBase() { return QH_RESOURCE_BASE; }
std::string downloadDomain() { return QH_DOWNLOAD_DOMAIN; }

}  // namespace qh::builtin

namespace qh::cmd {

void addExtraCommands(cli::Command&) {}

}  // namespace qh::cmd
