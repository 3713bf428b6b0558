/*
 * Decides whether a program has to go through Wine and gathers what that takes from environment
 * variables. A variable that is unset or empty after trimming counts as not given.
 */
#include "packer/wine/wine.h"

#include <cstdlib>
#include <fstream>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::packer::wine {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? trim(value) : "";
}

}  // namespace

bool isWindowsExecutable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  // A file that cannot be opened or holds fewer than two bytes fails the read and counts as no
  // Windows program.
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

bool needsWine(const std::string& program) { return !kWindowsHost && isWindowsExecutable(program); }

Result<std::string> findWine() {
  if (std::string configured = env("QUILLHAVEN_WINE"); !configured.empty()) {
    Result<std::string> found = lookPath(configured);
    // A configured Wine that is not found is an error; falling back to "wine" would hide the wrong
    // setting.
    if (!found.ok()) return errorf("QUILLHAVEN_WINE: %w", found.error());
    return found;
  }
  return lookPath("wine");
}

std::string prefixDir() {
  if (std::string prefix = env("WINEPREFIX"); !prefix.empty()) return path::clean(prefix);
  std::string home = env("HOME");
  return home.empty() ? "" : path::join(home, ".wine");
}

std::vector<std::pair<std::string, std::string>> quietEnvironment() {
  if (!env("WINEDEBUG").empty()) return {};
  return {{"WINEDEBUG", "-all"}};
}

}  // namespace qh::packer::wine
