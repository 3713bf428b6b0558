#pragma once
// Files the tool finds on its own in the folder it works in (the project's
// compiler or template beside it), as opposed to one the user names: a
// project in a shared folder may hold files that another user put there.

#include <string>

#include "base/logger.h"

namespace qh {

// Whether file, lying below folder, is one to take without being told: it
// and every folder up to folder itself are no one else's (as git takes a
// repository only when it is the user's own). Else warns "skipping <file>
// found in <folder>: <why>" and is false.
bool trustedFoundFile(const std::string& folder, const std::string& file, Logger* log);

}  // namespace qh
