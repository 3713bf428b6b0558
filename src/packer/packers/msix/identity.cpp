#include "packer/packers/msix/identity.h"

#include "base/strings.h"

namespace qh::packer::msix {
namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters and digits kept, every other run of characters one separator,
// never at the start; separators stripped from the end.
std::string keepAlnum(std::string_view text, char separator) {
  std::string out;
  for (char c : text) {
    if (isAsciiAlnum(c)) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != separator) {
      out.push_back(separator);
    }
  }
  while (!out.empty() && out.back() == separator) out.pop_back();
  return out;
}

}  // namespace

std::string sanitizeMSIXIdentityName(std::string_view text) {
  std::string name = keepAlnum(trim(text), '.');
  return name.empty() ? kFallbackIdentityName : name;
}

std::string sanitizeMSIXApplicationID(std::string_view text) {
  std::string id = keepAlnum(trim(text), '_');
  if (id.empty()) return "App";
  if (id.front() >= '0' && id.front() <= '9') id = "App_" + id;
  if (id.size() > 39) id.resize(39);
  return id;
}

std::vector<ManifestCapability> normalizeManifestCapabilities(const std::vector<std::string>& names) {
  std::vector<std::string> list = names.empty() ? std::vector<std::string>{"runFullTrust"} : names;
  std::vector<ManifestCapability> kept;
  for (const std::string& raw : list) {
    std::string name = trim(raw);
    if (name.empty()) continue;
    bool repeated = false;
    for (const ManifestCapability& earlier : kept) repeated = repeated || equalFold(earlier.Name, name);
    if (repeated) continue;
    kept.push_back({name, equalFold(name, "runFullTrust"), ""});
  }
  if (kept.empty()) kept.push_back({"runFullTrust", true, ""});
  return kept;
}

}  // namespace qh::packer::msix
