/*
 * Each entry is made absolute, its parent folder is resolved, and the result is compared with the
 * resolved project folder before anything is deleted. Both sides have to be resolved, or a project
 * reached through a link would not match its own contents.
 */
#include "plugin/cleanup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/visible_text.h"

namespace qh::plugin {
namespace {

std::optional<std::string> realPath(const std::string& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// Judges by the relative path: for dir /p, target /p/build gives "build" and passes, /p itself
// gives "." and /x gives "../x", which do not. A name like "..cache" passes, because only ".." as
// a whole step leads out.
bool strictlyInside(const std::string& dir, const std::string& target) {
  bool ok = false;
  std::string rel = path::rel(dir, target, &ok);
  return ok && rel != "." && rel != ".." && !rel.starts_with("../");
}

}  // namespace

void removePluginCleanupPaths(const std::vector<std::string>& paths, const std::string& projectDir, util::Output* out) {
  std::optional<std::string> project = isBlank(projectDir) ? std::nullopt : realPath(projectDir);
  for (const std::string& entry : paths) {
    std::string trimmed = trim(entry);
    if (trimmed.empty()) continue;
    std::string full = path::isAbs(trimmed) ? path::clean(trimmed) : path::join(projectDir, trimmed);
    // Only the parent is resolved; resolving the last name too would delete what a link points to.
    std::optional<std::string> parent = realPath(path::dir(full));
    std::string target = parent ? path::join(*parent, path::base(full)) : full;
    if (!project || !strictlyInside(*project, target)) {
      if (out)
        out->warning(format("plugin cleanup path %s is outside the project directory %s; left in place",
                            visibleText(trimmed), projectDir));
      continue;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
  }
}

}  // namespace qh::plugin
