#pragma once
// The anonymous command group: inspect, create, rotate, bind and forget the
// anonymous publisher session used while nobody is logged in.

#include <memory>

#include "cli/command.h"
#include "config/credentials.h"
#include "util/output.h"

namespace qh::cmd {

class App;

std::unique_ptr<cli::Command> newAnonymousCmd(App& app);

// The locally saved session record; nothing without a session or printer.
void printLocalAnonymousSession(util::Output* out, const config::AnonymousSession* session);
// The same for the session saved in the credentials.
void printLocalAnonymousSession(util::Output* out, const config::Config& credentials);

}  // namespace qh::cmd
