/*
 * Turns a plugin id from a project file into a program with its arguments. The id is validated
 * first, then the executable name and the checkout folder are derived from it, the candidate files
 * of the checkout are tried in a fixed order, and PATH is the fallback. A candidate that is
 * missing, not trusted or without its interpreter passes the search on to the next one instead of
 * ending it. No state is kept between calls; the folder and PATH value to use come in through
 * PluginSearch.
 */
#include "plugin/discovery.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "base/dirs.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/trusted_folder.h"
#include "base/utf8.h"
#include "util/files.h"

namespace qh::plugin {
namespace {

// The fixed folder name of the pyinstaller plugin's checkout.
constexpr std::string_view kPyinstallerPluginDir = "python-pyinstaller";

// Takes a whole decoded character, not a byte, so a letter such as "é" fails each range test and
// is not kept in pieces.
bool isTokenCharacter(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Absolute here, or by the Windows rules a project file may carry ("C:\x").
bool isAbsolutePath(std::string_view id) {
  if (path::isAbs(id)) return true;
  bool letter = id.size() >= 3 && ((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z'));
  // Matches a drive path such as "c:\x" or "c:/x"; "c:x" has no separator in third place and does
  // not count.
  if (letter && id[1] == ':' && isSeparator(id[2])) return true;
  // Two leading separators mark a network path such as "\\server\share".
  return id.size() >= 2 && isSeparator(id[0]) && isSeparator(id[1]);
}

std::string normalizedID(std::string_view pluginID) { return toLower(trim(pluginID)); }

// Whether the walk up from the working directory may go on at dir: as git
// does, it stops at the first folder that belongs to someone else.
bool ownFolder(const std::string& dir) {
  // lstat judges the entry itself, so a link is judged by its own owner and not by its target's.
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && trustedOwner(info);
}

// The folder holding both go.mod and main.go, walking up from workingDir.
std::string repoRootFromWorkingDirectory(std::string_view workingDir) {
  if (workingDir.empty()) return "";
  std::string dir = path::clean(workingDir);
  for (;;) {
    // Ownership is checked before the folder's files are looked at, so a go.mod in someone else's
    // folder cannot make it the root.
    if (!ownFolder(dir)) return "";
    if (util::fileExists(path::join(dir, "go.mod")) && util::fileExists(path::join(dir, "main.go"))) return dir;
    std::string parent = path::dir(dir);
    // The parent of the top folder is that folder itself; without this test the loop would not
    // end.
    if (parent == dir) return "";
    dir = parent;
  }
}

// The extension from the last "." of the file name, lower-cased.
std::string scriptExtension(std::string_view file) {
  size_t dot = file.rfind('.');
  size_t separator = file.find_last_of("/\\");
  // A dot in a folder name is no extension: "my.dir/run" has its last dot before the last
  // separator and gives "".
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) return "";
  return toLower(file.substr(dot));
}

// Returns the first name found, so the order of names is the order of preference.
std::optional<std::string> interpreter(std::initializer_list<std::string_view> names, std::string_view pathList) {
  for (std::string_view name : names) {
    Result<std::string> found = lookPathIn(name, pathList);
    if (found.ok()) return *found;
  }
  return std::nullopt;
}

// The runner for one candidate file; none when its interpreter is missing.
std::optional<AdapterRunner> adapterRunnerFromScript(const std::string& file, const std::string& label,
                                                     std::string_view pathList) {
  std::string ext = scriptExtension(file);
  if (ext == ".js" || ext == ".cjs" || ext == ".mjs" || ext == ".ts") {
    auto node = interpreter({"node"}, pathList);
    if (!node) return std::nullopt;
    // Node takes its own options before the script, so the flag has to stand ahead of file.
    if (ext == ".ts") return AdapterRunner{*node, {"--experimental-strip-types", file}, label};
    return AdapterRunner{*node, {file}, label};
  }
  if (ext == ".py") {
    auto python = interpreter({"python", "python3"}, pathList);
    if (!python) return std::nullopt;
    return AdapterRunner{*python, {file}, label};
  }
  // Any other extension, or none, means the file is started as the program itself.
  return AdapterRunner{file, {}, label};
}

std::optional<AdapterRunner> resolveRepoLocalAdapterRunner(std::string_view pluginID, const std::string& binName,
                                                           const PluginSearch& search, Logger* log) {
  std::string root = repoRootFromWorkingDirectory(search.workingDir);
  std::string folder = repoLocalPluginDir(pluginID);
  if (root.empty() || folder.empty()) return std::nullopt;
  std::string pluginDir = path::join(root, "plugins", folder);
  std::vector<std::string> candidates;
  // The order is the priority: for binName "qh-plugin-foo" it is bin/qh-plugin-foo, then the same
  // name with .js, .cjs, .mjs, .ts and .py, then dist/stdio.* and last src/stdio.*. Built output
  // therefore wins over sources.
  for (const char* ext : {"", ".js", ".cjs", ".mjs", ".ts", ".py"}) candidates.push_back("bin/" + binName + ext);
  for (const char* dir : {"dist", "src"}) {
    for (const char* ext : {".js", ".cjs", ".mjs", ".ts", ".py"}) candidates.push_back(format("%s/stdio%s", dir, ext));
  }
  for (const std::string& candidate : candidates) {
    std::string file = path::join(pluginDir, candidate);
    if (!util::fileExists(file)) continue;
    // Another user who could change the file, or a folder between it and
    // the repository root, could change what runs.
    if (std::string why = whyUntrustedBelow(root, file); !why.empty()) {
      if (log) log->warn(format("skipping adapter plugin %s: %s", file, why));
      continue;
    }
    // No runner means the interpreter is missing; the loop goes on, so a .py candidate can still
    // serve where node is not installed.
    if (auto runner = adapterRunnerFromScript(file, binName, search.pathList)) return runner;
  }
  return std::nullopt;
}

}  // namespace

PluginSearch PluginSearch::fromProcess() {
  // getenv gives null when PATH is unset, and a std::string must not be built from null.
  const char* pathList = std::getenv("PATH");
  return PluginSearch{workingDirectory(), pathList ? pathList : ""};
}

std::string sanitizePluginToken(std::string_view text) {
  std::string in = trim(text);
  std::string out;
  // True while the last character written stands for a run of replaced ones, so "a !b" becomes
  // "a-b". A "-" from the input counts as a kept character, so "a--b" stays as it is.
  bool inRun = false;
  for (size_t at = 0; at < in.size();) {
    size_t used = 0;
    int32_t c = utf8::decodeRune(std::string_view(in).substr(at), &used);
    at += used;
    if (isTokenCharacter(c)) {
      out += static_cast<char>(c);
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  size_t first = out.find_first_not_of('-');
  // Only "-" or nothing was left, as with "!!!"; there is no token to cut out.
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

Result<std::string> validateAdapterPluginID(std::string_view pluginID) {
  std::string id = normalizedID(pluginID);
  if (id.empty()) return errorf("invalid adapter plugin %q", pluginID);
  // The leading dot test is needed beside the token check below: ".." consists of allowed
  // characters and would otherwise pass, then be joined as a folder name under plugins.
  if (isAbsolutePath(id) || id.starts_with('.') || id.starts_with('@') || contains(id, "/") || contains(id, "\\\\"))
    return errorf("adapter plugin %q must be a simple plugin id like \"pyinstaller\"", pluginID);
  // An id is accepted only if sanitizing leaves it unchanged. "my plugin" would become "my-plugin"
  // and "foo-" would become "foo", so both are refused instead of quietly naming another plugin.
  if (sanitizePluginToken(id) != id)
    return errorf("adapter plugin %q contains unsupported characters; use lowercase letters, numbers, '.', '_' or '-'",
                  pluginID);
  return id;
}

std::string adapterPluginBinName(std::string_view pluginID) { return "qh-plugin-" + sanitizePluginToken(pluginID); }

std::string repoLocalPluginDir(std::string_view pluginID) {
  std::string id = normalizedID(pluginID);
  if (id.empty()) return "";
  // Only the folder differs for this id; the executable name still follows the general pattern and
  // is qh-plugin-pyinstaller.
  if (id == "pyinstaller") return std::string(kPyinstallerPluginDir);
  return sanitizePluginToken(id);
}

Result<AdapterRunner> resolveAdapterRunner(std::string_view pluginID, const PluginSearch& search, Logger* log) {
  auto id = validateAdapterPluginID(pluginID);
  if (!id.ok()) return id.error();
  std::string binName = adapterPluginBinName(*id);
  if (auto local = resolveRepoLocalAdapterRunner(*id, binName, search, log)) return *local;
  Result<std::string> onPath = lookPathIn(binName, search.pathList);
  if (onPath.ok()) return AdapterRunner{*onPath, {}, binName};
  return errorf(
      "unable to resolve adapter plugin %s; install %s and ensure it is on PATH, or keep a repo-local plugin "
      "checkout under plugins/%s",
      *id, binName, repoLocalPluginDir(*id));
}

}  // namespace qh::plugin
