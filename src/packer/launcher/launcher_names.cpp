// File names of the launcher and the updater.
#include "packer/launcher/launcher_names.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::packer {
namespace {

// The trimmed last element; empty when there is none to use.
std::string lastElement(std::string_view name) {
  std::string element = trim(path::base(trim(path::toSlash(name))));
  if (element == "." || element == ".." || element == "/") return "";
  return element;
}

}  // namespace

std::string normalizeLauncherName(std::string_view name) {
  std::string element = lastElement(name);
  if (element.empty()) return kDefaultLauncherName;
  if (element.find('.') == std::string::npos) element += ".exe";
  return element;
}

std::string normalizeUpdaterName(std::string_view name) {
  std::string element = lastElement(name);
  return element.empty() ? kDefaultUpdaterName : element;
}

std::string computeLauncherName(std::string_view executablePath) {
  return normalizeLauncherName(trim(path::base(path::toSlash(executablePath))));
}

}  // namespace qh::packer
