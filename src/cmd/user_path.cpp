#include "cmd/user_path.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/process.h"
#include "base/strings.h"

namespace qh::cmd {
namespace {

constexpr const char* kReadUserPath = "[Environment]::GetEnvironmentVariable(\"Path\", \"User\")";

Result<std::string> findPowerShell() {
  Result<std::string> found = lookPath("powershell");
  if (found.ok()) return found;
  Result<std::string> core = lookPath("pwsh");
  return core.ok() ? core : found;
}

Result<ProcessResult> runPowerShell(const std::string& shell, const std::string& command, OutputMode output) {
  ProcessSpec spec;
  spec.argv = {shell, "-NoProfile", "-Command", command};
  spec.output = output;
  return runProcess(Context::background(), spec);
}

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> entries;
  if (list.empty()) return entries;
  std::string entry;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

}  // namespace

bool containsPath(std::string_view list, std::string_view dir) {
  std::string wanted = path::clean(dir);
  for (const std::string& entry : splitPathList(list)) {
    if (path::clean(entry) == wanted) return true;
  }
  return false;
}

std::string powerShellLiteral(std::string_view text) {
  // U+2018 to U+201B, which PowerShell also takes for a single quote.
  auto isTypographicQuote = [](std::string_view rest) {
    return rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && rest[2] >= '\x98' && rest[2] <= '\x9B';
  };
  std::string literal = "'";
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\'') {
      literal += "''";
    } else if (isTypographicQuote(text.substr(i))) {
      std::string_view quote = text.substr(i, 3);
      literal.append(quote).append(quote);
      i += 2;
    } else {
      literal += text[i];
    }
  }
  return literal + "'";
}

void printManualPathInstructions(util::Output& out, const std::string& dir) {
  out.info("Run the following command to add it to PATH manually:");
  out.info(format("  [Environment]::SetEnvironmentVariable(\"Path\", $env:Path + \";%s\", \"User\")", dir));
}

void addToPathWindows(util::Output& out, const std::string& dir) {
  out.info("Configuring PATH environment variable...");
  Result<std::string> shell = findPowerShell();
  Error readError = shell.error();
  Result<ProcessResult> read = newError("not run");
  if (shell.ok()) {
    read = runPowerShell(*shell, kReadUserPath, OutputMode::Separate);
    readError = runError(read);
  }
  if (readError) {
    out.info(format("Warning: failed to read user PATH: %v", readError));
    printManualPathInstructions(out, dir);
    return;
  }
  std::string userPath = trim(read->output);
  if (containsPath(userPath, dir)) {
    out.info("Install directory is already in PATH");
    return;
  }
  std::string value = userPath.empty() ? dir : userPath + ";" + dir;
  std::string command = format("[Environment]::SetEnvironmentVariable('Path', %s, 'User')", powerShellLiteral(value));
  if (Error err = runError(runPowerShell(*shell, command, OutputMode::Discard))) {
    out.info(format("Warning: failed to update PATH automatically: %v", err));
    printManualPathInstructions(out, dir);
    return;
  }
  out.info("Added install directory to PATH");
}

}  // namespace qh::cmd
