/*
 * Checks whether the install folder is an entry of PATH and, when it is not, prints an export line
 * ready to paste, with the folder escaped for the shell.
 */
#include "cmd/user_path.h"

#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::cmd {

bool containsPath(std::string_view list, std::string_view dir) {
  if (list.empty()) return false;
  std::string wanted = path::clean(dir);
  for (const std::string& entry : split(list, ":")) {
    if (path::clean(entry) == wanted) return true;
  }
  return false;
}

std::string escapeForDoubleQuotes(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '$' || c == '`' || c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void printManualPathInstructions(util::Output& out, const std::string& dir) {
  out.info("Run the following command to add it to PATH manually:");
  // Only dir is escaped; the closing $PATH stays bare so that the shell expands it. The folder
  // /opt/a$b gives export PATH="/opt/a\$b:$PATH".
  out.info(format("  export PATH=\"%s:$PATH\"", escapeForDoubleQuotes(dir)));
  out.info("Add that line to ~/.profile to keep it in new terminals");
}

void addToPathPosix(util::Output& out, const std::string& dir) {
  out.info("Configuring PATH environment variable...");
  const char* current = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string_view must not be built from null, so an
  // unset PATH counts as an empty list.
  if (containsPath(current ? current : "", dir)) {
    out.info("Install directory is already in PATH");
    return;
  }
  out.info(format("Warning: failed to update PATH automatically: %v", newError("shell start-up files are not edited")));
  printManualPathInstructions(out, dir);
}

}  // namespace qh::cmd
