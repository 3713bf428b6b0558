#include "cmd/test_commands.h"

namespace qh::cmd {

void addTestCommands(cli::Command&) {}

}  // namespace qh::cmd
