/*
 * Turns free text into names the MSIX manifest accepts, and tidies the list of capabilities. Both
 * sanitizers split the text into runs of ASCII letters and digits and rebuild a name from them, so
 * bytes outside ASCII act as separators. The results depend on the input alone, which keeps a
 * package's identity the same from build to build.
 */
#include "packer/packers/msix/identity.h"

#include "base/strings.h"
#include "packer/inputs/windows_names.h"

namespace qh::packer::msix {
namespace {

constexpr size_t kMaxIdentityName = 50;
constexpr size_t kMinIdentityName = 3;
constexpr size_t kMaxApplicationID = 64;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

// The runs of characters that keep() accepts, in order.
template <typename Keep>
std::vector<std::string> runsOf(std::string_view text, Keep keep) {
  std::vector<std::string> runs;
  bool inRun = false;
  for (char c : text) {
    if (!keep(c)) {
      inRun = false;
      continue;
    }
    // A run is opened only when a character arrives for it, so no run is empty and callers may use
    // front().
    if (!inRun) runs.emplace_back();
    runs.back().push_back(c);
    inRun = true;
  }
  return runs;
}

void cutAndStripDots(std::string& name, size_t max) {
  if (name.size() > max) name.resize(max);
  while (!name.empty() && name.back() == '.') name.pop_back();
}

// A reserved part becomes one with its neighbour, "-" in place of the dot;
// the joined part holds a "-" and so is never reserved itself.
std::string joinReservedParts(const std::string& name) {
  std::vector<std::string> parts = split(name, ".");
  for (size_t i = 0; i < parts.size();) {
    if (parts.size() == 1 || !isReservedDeviceName(parts[i])) {
      // A joined part is tested again before i moves on. "con.app" becomes "con-app", and
      // "app.nul" becomes "app-nul" through the last branch, where i is at least 1 because there
      // are two or more parts.
      ++i;
    } else if (i + 1 < parts.size()) {
      parts[i] += "-" + parts[i + 1];
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      parts[i - 1] += "-" + parts[i];
      parts.pop_back();
    }
  }
  return join(parts, ".");
}

bool isApplicationID(std::string_view id) {
  if (id.empty() || id.size() > kMaxApplicationID) return false;
  bool partStart = true;
  for (char c : id) {
    if (partStart ? !isAsciiLetter(c) : !(isAsciiAlnum(c) || c == '.')) return false;
    // A dot demands a letter next, which rules out a leading dot, two dots in a row and, by the
    // final test, one at the end.
    partStart = c == '.';
  }
  return !partStart;
}

}  // namespace

std::string sanitizeMSIXIdentityName(std::string_view text) {
  std::string name = join(runsOf(text, isAsciiAlnum), ".");
  if (name.empty()) return kFallbackIdentityName;
  cutAndStripDots(name, kMaxIdentityName);
  // Joining follows the cut because cutting can leave a reserved part, such as "console" cut to
  // "con". It swaps a dot for a dash, so the length stays within the limit.
  name = joinReservedParts(name);
  if (name.size() < kMinIdentityName || isReservedDeviceName(name)) name += "-App";
  return name;
}

std::string sanitizeMSIXApplicationID(std::string_view text) {
  std::string trimmed = trim(text);
  if (isApplicationID(trimmed)) return trimmed;
  std::string id;
  for (const std::string& part : runsOf(trimmed, isAsciiAlnum)) {
    // "3d viewer 2" gives the runs "3d", "viewer" and "2", and so the id "App3d.viewer2".
    if (isAsciiDigit(part.front())) {
      id += id.empty() ? "App" + part : part;
    } else {
      id += id.empty() ? part : "." + part;
    }
  }
  cutAndStripDots(id, kMaxApplicationID);
  return id.empty() ? "App" : id;
}

std::vector<ManifestCapability> normalizeManifestCapabilities(const std::vector<std::string>& names) {
  std::vector<std::string> list = names.empty() ? std::vector<std::string>{"runFullTrust"} : names;
  std::vector<ManifestCapability> kept;
  for (const std::string& raw : list) {
    std::string name = trim(raw);
    if (name.empty()) continue;
    bool repeated = false;
    // The first spelling is the one kept.
    for (const ManifestCapability& earlier : kept) repeated = repeated || equalFold(earlier.Name, name);
    if (repeated) continue;
    kept.push_back({name, equalFold(name, "runFullTrust"), ""});
  }
  // Reached when the given names were all blank.
  if (kept.empty()) kept.push_back({"runFullTrust", true, ""});
  return kept;
}

}  // namespace qh::packer::msix
