/*
 * Turns a tool name into a file path. A name holding a separator is only checked; a bare one goes
 * through PATH and then through the SDK folders under each program files root. The version
 * functions order the SDK folders so that the newest one holding the tool wins.
 */
#include "util/windows_sdk.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/folder_entries.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::util {

namespace {

// stat follows links, so a link to a file counts as one.
bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> validateWindowsSDKToolPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errorf("windows sdk tool not found: %s", path);
  if (S_ISDIR(st.st_mode)) return errorf("windows sdk tool path is a directory: %s", path);
  return path;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// PATH, also with the extensions of PATHEXT when it is set.
Result<std::string> findOnPath(const std::string& name) {
  // The bare name comes first: with PATHEXT ".EXE;.CMD", signtool is tried as signtool,
  // signtool.EXE and signtool.CMD.
  std::vector<std::string> names = {name};
  for (const std::string& extension : split(environment("PATHEXT"), ";")) {
    if (!isBlank(extension)) names.push_back(name + trim(extension));
  }
  Error first;
  for (const std::string& each : names) {
    Result<std::string> found = lookPath(each);
    if (found.ok()) return found;
    // When nothing is found, the error for the bare name is reported, not the one for the last
    // extension tried.
    if (!first) first = found.error();
  }
  return first;
}

std::vector<std::string> toolCandidates(const std::string& name) {
  // Only the last path element is searched, and a dot there is taken as an extension already
  // given.
  if (path::base(name).find('.') != std::string::npos) return {name};
  return {name, name + ".exe"};
}

// Folder names directly inside dir (links are not folders here).
std::vector<std::string> subfolders(const std::string& dir, bool* ok) {
  std::vector<std::string> names;
  Result<std::vector<FolderEntry>> entries = readFolderEntries(dir);
  *ok = entries.ok();
  if (!entries.ok()) return names;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FolderEntry::Kind::Folder) names.push_back(entry.name);
  }
  return names;
}

bool parseInteger(std::string_view text, int64_t& value) {
  // from_chars takes a minus but no plus, so one plus is dropped here: "+7" gives 7, while "++7"
  // is refused.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<int64_t> parseWindowsSDKVersion(std::string_view text) {
  std::vector<int64_t> numbers;
  for (const std::string& raw : split(trim(text), ".")) {
    std::string part = trim(raw);
    // Empty parts vanish, so "10..1" gives {10, 1}, but a single bad part discards the rest:
    // "10.0.beta" gives {0}.
    if (part.empty()) continue;
    int64_t value = 0;
    if (!parseInteger(part, value)) return {0};
    numbers.push_back(value);
  }
  if (numbers.empty()) return {0};
  return numbers;
}

int compareWindowsSDKVersion(std::string_view a, std::string_view b) {
  std::vector<int64_t> left = parseWindowsSDKVersion(a), right = parseWindowsSDKVersion(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    int64_t x = i < left.size() ? left[i] : 0;
    int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // Equal numbers fall back to the text, so only identical strings compare as 0: "10.0" comes
  // before "10.0.0".
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

std::vector<std::string> windowsSDKSearchRoots() {
  std::vector<std::string> roots;
  for (const char* variable : {"programFiles(x86)", "ProgramFiles"}) {
    std::string value = trim(environment(variable));
    if (value.empty()) continue;
    std::string root = path::clean(value);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

std::string findWindowsSDKToolInRoot(const std::string& root, const std::vector<std::string>& candidates) {
  if (isBlank(root) || candidates.empty()) return "";
  std::string kit = path::join(root, "Windows Kits", "10");
  std::string bin = path::join(kit, "bin");
  bool listed = false;
  std::vector<std::string> versions = subfolders(bin, &listed);
  if (listed) {
    // Descending by number, which puts 10.0.22621.0 ahead of 10.0.9200.0, where plain text order
    // would reverse them. The strict comparison returns false for equal names, as std::sort
    // requires.
    std::sort(versions.begin(), versions.end(),
              [](const std::string& a, const std::string& b) { return compareWindowsSDKVersion(a, b) > 0; });
    // Version outranks architecture: an arm tool in the newest folder is taken before an x64 one
    // in an older folder.
    for (const std::string& version : versions) {
      for (const char* arch : {"x64", "x86", "arm64", "arm"}) {
        for (const std::string& candidate : candidates) {
          std::string file = path::join(bin, version, arch, candidate);
          if (isFile(file)) return file;
        }
      }
    }
  }
  // Reached also when the bin folder could not be listed.
  for (const std::string& candidate : candidates) {
    std::string file = path::join(kit, "App Certification Kit", candidate);
    if (isFile(file)) return file;
  }
  return "";
}

Result<std::string> resolveWindowsSDKToolPath(std::string_view rawName) {
  std::string name = trim(rawName);
  if (name.empty()) return newError("windows sdk tool name is empty");
  // A relative path such as "tools/signtool" counts as explicit too: if it does not exist, the
  // call fails without searching elsewhere.
  if (path::isAbs(name) || name.find_first_of("/\\") != std::string::npos) return validateWindowsSDKToolPath(name);
  if (Result<std::string> found = findOnPath(name); found.ok()) return found;
  std::vector<std::string> candidates = toolCandidates(name);
  for (const std::string& root : windowsSDKSearchRoots()) {
    std::string found = findWindowsSDKToolInRoot(root, candidates);
    if (!found.empty()) return found;
  }
  return errorf(
      "cannot find Windows SDK tool %q. Please install Windows SDK, add it to PATH, or configure a full tool path",
      name);
}

}  // namespace qh::util
