/*
 * Checks a build's configuration and rewrites it in place before the build uses it.
 * validateBuildConfig runs its steps in a fixed order and returns the first error; the helpers
 * above it each take one field or group of fields, bring it into its normal form and store it
 * back. An icon that is missing or unreadable is dropped with a warning, while the other problems
 * found here end the validation. Fields are written as the steps go, so a failed run can leave the
 * configuration partly changed. validateLicenseAndCertificate is a separate call for the licence
 * file and the signing certificate.
 */
#include "packer/pipeline/build_validate.h"

#include <sys/stat.h>

#include "base/format.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "config/project_validate.h"
#include "packer/inputs/windows_names.h"
#include "packer/naming/artifact_naming.h"
#include "packer/targets/setup_targets.h"
#include "packer/targets/sign_targets.h"
#include "pe/ico.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// The match is exact after trimming: " adapter " is refused, while "Adapter" or another type
// passes this step. With a plugin named, the message points to that plugin's entrypoint.
Error validateSourceType(const config::ResolvedSourceConfig& source) {
  if (trim(source.Type) != "adapter") return {};
  std::string plugin = trim(source.Plugin);
  if (plugin.empty()) return errorf("source.type=adapter is not supported by the core packer");
  return errorf("source.type=adapter is not supported by the core packer; use the matching adapter entrypoint for %s",
                plugin);
}

// The normalised path is stored before its extension is tested, so it stays in package even when
// the extension is refused.
Error validateExecutable(config::ResolvedPackageConfig& package) {
  auto normalized = util::normalizePath(package.ExecutablePath);
  if (!normalized.ok()) return errorf("invalid executable path: %w", normalized.error());
  package.ExecutablePath = *normalized;
  return util::validateFileExtension(package.ExecutablePath, ".exe", "executable");
}

// A file of the user's that the build reads whole: a regular file it can
// open, of at most maxBytes.
Error checkReadableFile(const std::string& path, int64_t maxBytes) {
  // The file is opened just for the test and closed again on return; a later stage has to open it
  // itself.
  Result<UniqueFd> fd = openBoundedFile(path, maxBytes);
  return fd.ok() ? Error() : fd.error();
}

// The icon's bytes must be an ICO file: the launcher takes its images as
// they are. written is the package.icon value as the project gives it.
Error checkIconBytes(const std::string& written, std::string_view bytes) {
  static constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";
  Result<std::vector<pe::IcoImage>> images = pe::parseICO(bytes);
  if (images.ok()) return {};
  // The PNG signature is looked at only once the ICO parse has failed, to give a plainer message
  // than the parser's error.
  if (bytes.starts_with(kPNGSignature)) {
    return errorf("package.icon %s is a PNG image; a Windows .ico is needed", written);
  }
  return errorf("package.icon %s cannot be read as a Windows .ico: %v", written, images.error());
}

// An icon that is missing or cannot be read is only a warning, and the build
// falls back to its own icon; one that is no ICO file fails.
Error validateIcon(config::ResolvedPackageConfig& package, Logger& logger) {
  // No icon configured is a normal case and gives no warning. The failures below clear
  // package.Icon, so that later stages see the same state as here.
  if (package.Icon.empty()) return {};
  auto normalized = util::normalizePath(package.Icon);
  if (!normalized.ok()) {
    logger.warn(format("invalid icon file path, ignoring: %s (error: %v)", package.Icon, normalized.error()));
    package.Icon.clear();
    return {};
  }
  if (!util::fileExists(*normalized)) {
    logger.warn(format("icon file does not exist, ignoring: %s", *normalized));
    package.Icon.clear();
    return {};
  }
  Result<std::string> bytes = readBoundedFile(*normalized, pe::kMaxIconFileBytes);
  if (!bytes.ok()) {
    logger.warn(format("icon file cannot be used, ignoring: %v", bytes.error()));
    package.Icon.clear();
    return {};
  }
  // This comes before the normalised path is stored, because the message quotes the icon as the
  // project wrote it.
  if (Error err = checkIconBytes(package.Icon, *bytes)) return err;
  package.Icon = *normalized;
  return {};
}

// Case and outer blanks are ignored: " PERMACHINE " becomes "perMachine". A blank scope is
// accepted and left as it stands, and an error quotes the value untrimmed.
Error normalizeInstallScope(std::string& scope) {
  if (scope.empty()) return {};
  std::string lowered = toLower(trim(scope));
  if (lowered.empty()) return {};
  if (lowered == "permachine") {
    scope = "perMachine";
  } else if (lowered == "peruser") {
    scope = "perUser";
  } else {
    return errorf("package.windows.installScope is invalid: %s (supported: perMachine/perUser)", scope);
  }
  return {};
}

void trimInPlace(std::string& text) { text = trim(text); }

// Has to run before the MSIX publisher is tested for being empty: a publisher of blanks alone
// becomes "" here and is then refused.
void trimPackageTexts(config::ResolvedPackageConfig& package) {
  trimInPlace(package.AppID);
  trimInPlace(package.Windows.AppID);
  trimInPlace(package.Windows.DefaultDirName);
  config::ResolvedWindowsMsixConfig& msix = package.Windows.Msix;
  for (std::string* text : {&msix.Tool, &msix.IdentityName, &msix.Publisher, &msix.PublisherDisplayName,
                            &msix.DisplayName, &msix.Description, &msix.ApplicationID, &msix.BackgroundColor,
                            &msix.Language, &msix.MinVersion, &msix.MaxVersionTested}) {
    trimInPlace(*text);
  }
  msix.Capabilities = trimStringList(msix.Capabilities);
  trimInPlace(package.Darwin.BundleID);
}

// " Admin " is stored as "admin". A blank value is accepted and left unchanged, so a reader of the
// field must still expect one.
Error normalizePrivileges(std::string& privileges) {
  std::string trimmed = trim(privileges);
  if (trimmed.empty()) return {};
  std::string lowered = toLower(trimmed);
  if (lowered != "admin" && lowered != "lowest") {
    return errorf("package.windows.privilegesRequired is invalid: %s (supported: admin/lowest)", trimmed);
  }
  privileges = lowered;
  return {};
}

}  // namespace

// Order and duplicates are kept: {" a ", "", "a"} gives {"a", "a"}.
std::vector<std::string> trimStringList(const std::vector<std::string>& list) {
  std::vector<std::string> kept;
  for (const std::string& entry : list) {
    std::string trimmed = trim(entry);
    if (!trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  return kept;
}

// "." and ".." are refused only as the whole value, so "1..2" passes and "1.0/2" does not. An
// empty value passes too; a caller that needs a value must test for that itself.
Error validateNameComponent(std::string_view label, std::string_view value) {
  bool bad = value == "." || value == ".." || value.find_first_of("/\\:") != std::string_view::npos ||
             hasControlCharacter(value);
  if (!bad) return {};
  return errorf("%s is invalid: %q (must not contain path separators, ':' or control characters, nor be . or ..)",
                label, value);
}

// Entries with a blank From are skipped but stay in the list, so the index in a message matches
// the project's own list. Entries before a failing one have already been rewritten.
Error normalizeExtraPathList(std::vector<config::ResolvedExtraPathConfig>& entries, std::string_view key) {
  for (size_t index = 0; index < entries.size(); ++index) {
    config::ResolvedExtraPathConfig& entry = entries[index];
    std::string from = trim(entry.From);
    if (from.empty()) continue;
    auto normalized = util::normalizePath(from);
    if (!normalized.ok()) return errorf("%s[%d].from path is invalid: %w", key, index, normalized.error());
    // stat follows symbolic links, so a link to a file or a folder is accepted, and a dangling
    // link counts as not existing. Sockets, pipes and devices are refused below.
    struct stat info {};
    if (::stat(normalized->c_str(), &info) != 0)
      return errorf("%s[%d].from does not exist: %s", key, index, *normalized);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      return errorf("%s[%d].from cannot be used: %w", key, index, notRegularFileError(*normalized, info.st_mode));
    }
    entry.From = *normalized;
    entry.To = trim(entry.To);
  }
  return {};
}

Error validateBuildConfig(BuildConfig& cfg, Logger* logger) {
  Logger& log = ensureLogger(logger);
  config::ResolvedConfig& resolved = cfg.Config;
  config::ResolvedPackageConfig& package = resolved.Package;

  if (Error err = validateSourceType(resolved.Source)) return err;
  if (Error err = validateNameComponent("version", cfg.Version)) return err;
  if (Error err = config::validateBuildProjectConfig(resolved)) return err;
  if (Error err = validateNameComponent("package.name", package.Name)) return err;
  // The installer names the install folder and the shortcuts after it.
  if (std::string problem = windowsNameProblem(package.Name); !problem.empty()) {
    return errorf("package.name %q cannot name a folder or a shortcut on Windows: %s", package.Name, problem);
  }
  if (Error err = validateExecutable(package)) return err;
  if (Error err = validateIcon(package, log)) return err;
  if (Error err = normalizeExtraPathList(package.ExtraFiles, "package.extraFiles")) return err;
  if (Error err = normalizeExtraPathList(package.ExtraResources, "package.extraResources")) return err;

  auto targets = normalizeConfiguredSetupTargets(package.Targets);
  if (!targets.ok()) return targets.error();
  package.Targets = *targets;

  if (Error err = normalizeInstallScope(package.Windows.InstallScope)) return err;
  trimPackageTexts(package);
  if (Error err = normalizePrivileges(package.Windows.PrivilegesRequired)) return err;
  // Relies on two earlier steps: the publisher is already trimmed, and front() needs the target
  // list to hold at least one entry.
  if (package.Targets.front() == "msix" && package.Windows.Msix.Publisher.empty()) {
    return errorf("package.windows.msix.publisher is required when package.targets includes msix");
  }
  return {};
}

// Both files are optional: an empty licence path or a blank PFX path is no error. A path that is
// given must name an existing file that can be opened within its size limit, 8 MiB for the licence
// and 1 MiB for the certificate.
Error validateLicenseAndCertificate(BuildConfig& cfg) {
  if (!cfg.LicensePath.empty()) {
    auto normalized = util::normalizePath(cfg.LicensePath);
    if (!normalized.ok()) return errorf("invalid license file path: %w", normalized.error());
    cfg.LicensePath = *normalized;
    if (Error err = util::validateFileExists(cfg.LicensePath, "license file")) return err;
    if (Error err = checkReadableFile(cfg.LicensePath, kMaxLicenseFileBytes)) {
      return errorf("license file cannot be used: %w", err);
    }
  }
  // Must stay ahead of the access to Signing below, which needs signing to be configured. With
  // signing off, a PFX path is not looked at, even a wrong one.
  if (!signingEnabled(cfg.Config)) return {};
  // Taken by reference, so that the normalised path ends up in the configuration.
  std::string& pfx = cfg.Config.Signing->Windows.Pfx;
  std::string trimmed = trim(pfx);
  if (trimmed.empty()) return {};
  auto normalized = util::normalizePath(trimmed);
  if (!normalized.ok()) return errorf("invalid PFX path: %w", normalized.error());
  pfx = *normalized;
  if (Error err = util::validateFileExists(pfx, "PFX certificate")) return err;
  if (Error err = checkReadableFile(pfx, kMaxCertificateFileBytes))
    return errorf("PFX certificate cannot be used: %w", err);
  return {};
}

}  // namespace qh::packer
