// The icon of a build: the user's icon, else the built-in one.
#include "packer/launcher/build_icon.h"
#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/whole_file.h"
#include "packer/launcher/builtin_icon.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// Shared by both icon steps, to tell a setting left empty from a path that leads to no file.
void warnDefaultIcon(Logger& logger, const std::string& icon) {
  if (icon.empty()) {
    logger.warn("Icon file is not set, using default icon");
  } else {
    logger.warn(format("Icon file does not exist: %s, using default icon", icon));
  }
}

}  // namespace

// Hands target back on success, so callers can return the result as the icon's path.
Result<std::string> extractDefaultIcon(const std::string& target) {
  if (Error err = writeFileAtomic(target, builtinIconBytes(), 0644)) {
    return errorf("failed to extract default icon: %w", err);
  }
  return target;
}

std::string resolveBuildIcon(const BuildConfig& cfg, const std::string& tempDir, Logger& logger) {
  std::string icon = cfg.Config.Package.Icon;
  // The user's icon is returned in place, not copied, so the result may lie outside tempDir.
  if (!icon.empty() && util::fileExists(icon)) return icon;
  warnDefaultIcon(logger, icon);
  auto written = extractDefaultIcon(path::join(tempDir, kIconFileName));
  // A failed write becomes a warning and an empty path, which the caller must take as "no icon".
  if (!written.ok()) {
    logger.warn(format("Failed to extract default icon: %v", written.error()));
    return "";
  }
  return *written;
}

Result<std::string> prepareBuildIcon(const BuildConfig& cfg, const std::string& folder, Logger* logger) {
  // The folder must exist before either branch writes dest into it.
  if (Error err = makeDirs(folder, 0755)) return err;
  std::string dest = path::join(folder, kIconFileName);
  std::string icon = trim(cfg.Config.Package.Icon);
  if (!icon.empty() && util::fileExists(icon)) {
    if (Error err = util::copyFile(icon, dest)) return err;
    return dest;
  }
  // The logger comes as a pointer here, while warnDefaultIcon needs a reference; ensureLogger
  // supplies it.
  warnDefaultIcon(ensureLogger(logger), icon);
  return extractDefaultIcon(dest);
}

}  // namespace qh::packer
