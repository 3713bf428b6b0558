/*
 * Folds platform words to one spelling, trimming and lower-casing before the comparison, so " WIN
 * " gives "windows"; an unknown word is passed on, not refused.
 */
#include "cmd/publish/platform.h"

#include "base/strings.h"

namespace qh::cmd::publish {

std::string resolvePublishOS(const std::string& text) {
  std::string os = toLower(trim(text));
  if (os.empty() || os == "win") return "windows";
  if (os == "osx" || os == "macos") return "darwin";
  return os;
}

std::string resolvePublishArch(const std::string& text) {
  std::string arch = toLower(trim(text));
  if (arch.empty() || arch == "x64" || arch == "x86_64") return "amd64";
  if (arch == "aarch64") return "arm64";
  return arch;
}

}  // namespace qh::cmd::publish
