/*
 * Turns free-form version and architecture text into the exact spellings an MSIX identity takes.
 * The version is trimmed, stripped and split, then its parts go through one strict number parser,
 * whose empty result means failure. The architecture is a plain lookup that ignores case and
 * surrounding blanks.
 */
#include "packer/packers/msix/version.h"

#include "base/format.h"
#include "base/strings.h"

namespace qh::packer::msix {
namespace {

// A decimal integer from 0 to 65535 (an optional plus sign allowed), in
// canonical form; empty when the text is not one.
std::string canonicalPart(const std::string& part) {
  std::string_view digits = part;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Ten digits at most keep the value far below the uint64_t limit, so the range check below never
  // sees a wrapped number.
  if (digits.empty() || digits.size() > 10) return "";
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "";
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 65535) return "";
  return std::to_string(value);
}

}  // namespace

Result<std::string> normalizeMSIXVersion(std::string_view version) {
  std::string text = trim(version);
  if (!text.empty() && text.front() == 'v') text.erase(0, 1);
  text = text.substr(0, text.find_first_of("+-"));
  Error invalid = errorf("MSIX version is invalid: %s", text);
  std::vector<std::string> parts = split(text, ".");
  if (parts.empty() || isBlank(parts[0])) return invalid;
  if (parts.size() > 4) parts.resize(4);
  for (std::string& part : parts) {
    part = canonicalPart(trim(part));
    if (part.empty()) return invalid;
  }
  while (parts.size() < 4) parts.push_back("0");
  return join(parts, ".");
}

Result<std::string> msixProcessorArchitecture(std::string_view arch) {
  std::string word = toLower(trim(arch));
  if (word == "386") return std::string("x86");
  if (word == "arm") return std::string("arm");
  if (word == "amd64") return std::string("x64");
  if (word == "arm64") return std::string("arm64");
  return errorf("unsupported MSIX processor architecture: %s", arch);
}

}  // namespace qh::packer::msix
