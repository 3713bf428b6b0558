/*
 * Builds an MSIX package from resolved settings and a list of files. configFromResolved picks the
 * manifest texts and remembers which configuration key each came from, the constructor fills
 * blanks with defaults, and preflight refuses bad input before pack creates any folder. pack then
 * stages files, logos and manifest, runs makeappx over the result and reports the package's path,
 * MD5 and size. The order of the stages matters: the manifest needs the logo paths from
 * prepareAssets, and makeappx needs the finished folder.
 */
#include "packer/packers/msix/packer.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "base/whole_file.h"
#include "packer/packers/msix/file_names.h"
#include "packer/packers/msix/identity.h"
#include "packer/packers/msix/logos.h"
#include "packer/packers/msix/manifest.h"
#include "packer/packers/msix/manifest_text.h"
#include "packer/packers/msix/staging.h"
#include "packer/packers/msix/validate.h"
#include "packer/packers/msix/version.h"
#include "packer/targets/sign_targets.h"
#include "packer/wine/wine.h"
#include "signer/windows_signer.h"
#include "util/files.h"
#include "util/windows_sdk.h"

namespace qh::packer::msix {
namespace {

// The Windows SDK does not install here. Microsoft's MSIX SDK builds a
// packer for this system, makemsix, which takes other arguments than makeappx.
constexpr const char* kLinuxMakeappxHint =
    "the Windows SDK does not install on this system: Microsoft's MSIX SDK (github.com/microsoft/msix-packaging) "
    "builds makemsix for it, which takes `pack -d <folder> -p <package>`; put a makeappx on PATH, or set "
    "package.windows.msix.tool to a program that takes `pack /o /d <folder> /p <package>` and runs makemsix";

// The build always targets 64-bit x86.
constexpr const char* kBuildArchitecture = "amd64";

void defaultIfBlank(std::string& value, const std::string& fallback) {
  if (isBlank(value)) value = fallback;
}

Error checkOptions(const PackOptions& o) {
  if (isBlank(o.TargetDir)) return newError("target directory must not be empty");
  if (isBlank(o.OutputDir)) return newError("output directory must not be empty");
  if (isBlank(o.AppName)) return newError("app name must not be empty");
  if (isBlank(o.AppVersion)) return newError("app version must not be empty");
  if (isBlank(o.Executable)) return newError("executable must not be empty");
  if (o.Files.empty()) return newError("no files to package");
  return Error();
}

// A text for the manifest and the configuration key it came from.
struct Text {
  std::string value;
  std::string key;
};

// The first candidate that is not blank once its line breaks are folded.
Text firstText(std::initializer_list<std::pair<std::string_view, const char*>> candidates) {
  // Each candidate is judged after folding, so a value made only of line breaks and spaces counts
  // as blank and the next one is tried.
  for (auto [value, key] : candidates) {
    std::string folded = foldLineBreaks(value);
    if (!folded.empty()) return {folded, key};
  }
  // With no usable candidate the text is empty and carries the first candidate's key; reading that
  // key requires a list with at least one entry.
  return {"", candidates.begin()->second};
}

// Staged files are addressed with forward slashes, while the manifest gets Windows separators:
// Assets/Logo.png is written as Assets\Logo.png.
std::string backslashes(const std::string& path) { return replaceAll(path, "/", "\\"); }

ManifestData fillManifest(const Config& c, const PackOptions& o, const VisualAssets& assets, const std::string& version,
                          const std::string& arch, const std::string& executable) {
  ManifestData d;
  // withDefaults leaves IdentityName alone, so the app name stands in for a blank one here;
  // whichever is chosen is then sanitized.
  d.IdentityName = sanitizeMSIXIdentityName(firstNonBlank({c.IdentityName, o.AppName}));
  d.Version = version;
  d.Publisher = trim(c.Publisher);
  d.ProcessorArch = arch;
  d.DisplayName = d.VisualDisplayName = firstNonBlank({c.DisplayName, o.AppName});
  d.PublisherDisplayName = firstNonBlank({c.PublisherDisplayName, c.DisplayName, o.AppName});
  d.Description = d.VisualDescription = firstNonBlank({c.Description, c.DisplayName, o.AppName});
  d.PropertiesLogo = backslashes(assets.StoreLogo);
  d.Square150x150Logo = backslashes(assets.Square150x150Logo);
  d.Square44x44Logo = backslashes(assets.Square44x44Logo);
  d.Language = trim(c.Language);
  d.MinVersion = trim(c.MinVersion);
  d.MaxVersionTested = trim(c.MaxVersionTested);
  d.BackgroundColor = trim(c.BackgroundColor);
  d.ApplicationID = sanitizeMSIXApplicationID(c.ApplicationID);
  d.Executable = executable;
  d.Capabilities = normalizeManifestCapabilities(c.Capabilities);
  return d;
}

Error runMakeAppx(const Context& ctx, const std::string& tool, const std::string& contentRoot,
                  const std::string& package) {
  ProcessSpec spec;
  // /o lets makeappx overwrite an existing package without asking, /d names the folder to pack and
  // /p the package to write.
  spec.argv = {tool, "pack", "/o", "/d", contentRoot, "/p", package};
  spec.output = OutputMode::Combined;
  Result<ProcessResult> run = runProcess(ctx, spec);
  Error err = runError(run);
  if (!err) return Error();
  // There is a process result to read only when run is ok; otherwise the message consists of the
  // error alone. Captured output goes on a new line after the error, so the tool's own explanation
  // reaches the user.
  std::string output = run.ok() ? trim(run->output) : "";
  if (!output.empty()) return errorf("makeappx failed: %w\n%s", err, output);
  return errorf("makeappx failed: %w", err);
}

}  // namespace

// Values already set are left alone, so applying the defaults twice changes nothing;
// validateConfig relies on that when it is given the packer's config. Publisher and IdentityName
// get no default: the first is required, the second falls back to the app name.
Config withDefaults(Config c) {
  defaultIfBlank(c.Tool, "makeappx");
  defaultIfBlank(c.PublisherDisplayName, "Publisher");
  defaultIfBlank(c.DisplayName, "Application");
  // This has to follow the display name's default: with both blank, the description becomes
  // "Application" too.
  defaultIfBlank(c.Description, trim(c.DisplayName));
  defaultIfBlank(c.ApplicationID, "App");
  defaultIfBlank(c.BackgroundColor, "transparent");
  defaultIfBlank(c.Language, "en-us");
  defaultIfBlank(c.MinVersion, "10.0.19041.0");
  defaultIfBlank(c.MaxVersionTested, "10.0.19041.0");
  // Only an empty list is replaced; a list that names other capabilities does not get runFullTrust
  // added.
  if (c.Capabilities.empty()) c.Capabilities = {"runFullTrust"};
  return c;
}

MsixPacker::MsixPacker(Logger* logger, Config config) : logger_(logger), config_(withDefaults(std::move(config))) {}

Result<std::string> MsixPacker::findTool() const {
  std::string toolName = firstNonBlank({config_.Tool, "makeappx"});
  Result<std::string> tool = util::resolveWindowsSDKToolPath(toolName);
  if (!tool.ok()) {
    // The makemsix hint would mislead on Windows, where the SDK itself can be installed, so only
    // other hosts get it.
    if (wine::kWindowsHost) return errorf("cannot find makeappx tool %q: %w", toolName, tool.error());
    return errorf("cannot find makeappx tool %q: %w (%s)", toolName, tool.error(), kLinuxMakeappxHint);
  }
  return tool;
}

// The first refusal ends the checks. The options are tested first because later checks read them,
// and the version comes last: its error is empty when the version can be normalized, which means
// success.
Error MsixPacker::preflight(const PackOptions& options) {
  if (Error err = checkOptions(options)) return err;
  if (Error err = validateConfig(config_)) return err;
  if (Error err = checkPackageFileNames(options)) return err;
  if (Result<std::string> tool = findTool(); !tool.ok()) return tool.error();
  return normalizeMSIXVersion(options.AppVersion).error();
}

Result<PackageResult> MsixPacker::pack(const Context& ctx, const PackOptions& options) {
  // Running the checks again makes pack usable without a prior preflight call. The values they
  // worked out are not kept, so the tool path and version are obtained once more below.
  if (Error err = preflight(options)) return err;
  Result<std::string> tool = findTool();
  if (!tool.ok()) return tool.error();
  Result<std::string> version = normalizeMSIXVersion(options.AppVersion);
  if (!version.ok()) return version.error();
  Result<std::string> arch = msixProcessorArchitecture(kBuildArchitecture);
  if (!arch.ok()) return arch.error();
  Result<std::string> executable = normalizeWindowsPackageRelPath(options.Executable);
  if (!executable.ok()) return errorf("invalid executable path: %w", executable.error());

  if (Error err = makeDirs(options.OutputDir, 0755)) return errorf("failed to create output directory: %w", err);
  auto staging = makeRunTempDir(trim(options.AppName) + "_msix_");
  if (!staging.ok()) return errorf("failed to create temp directory: %w", staging.error());
  // Locals are destroyed in reverse order, so the staging folder is removed before this descriptor
  // is closed, on success as on each early return below.
  const UniqueFd stagingHold = std::move(staging->second);
  RemoveAllOnExit removeStaging(staging->first);
  // The packed root is itself a folder named package, and copyPackageFiles adds another one inside
  // it: bin/app.exe ends up at package/package/bin/app.exe under the staging folder.
  std::string contentRoot = path::join(staging->first, "package");
  if (Error err = makeDirs(contentRoot, 0755)) return errorf("failed to create package directory: %w", err);

  if (Error err = copyPackageFiles(ctx, options, contentRoot)) return err;
  Result<VisualAssets> assets = prepareAssets(contentRoot, config_.IconPath, logger_);
  if (!assets.ok()) return assets.error();

  // The manifest names the executable relative to the packed root, hence the prefix: bin/app.exe
  // becomes package\bin\app.exe.
  ManifestData data =
      fillManifest(config_, options, *assets, *version, *arch, backslashes(path::join("package", *executable)));
  Result<std::string> manifest = renderManifest(data);
  if (!manifest.ok()) return errorf("render msix manifest: %w", manifest.error());
  if (Error err = writeFileAtomic(path::join(contentRoot, "AppxManifest.xml"), *manifest, 0644)) {
    return errorf("failed to write AppxManifest.xml: %w", err);
  }

  // The file name uses the version as given, not the normalized MSIX version: Demo and 1.2.3 give
  // Demo-Setup-1.2.3.msix.
  std::string package = path::join(options.OutputDir, format("%s-Setup-%s.msix", options.AppName, options.AppVersion));
  // With an older package out of the way, the file hashed and measured below can only be one
  // written after this point.
  if (Error err = removeExisting(package)) return err;
  if (Error err = runMakeAppx(ctx, *tool, contentRoot, package)) return err;

  Result<std::string> md5 = util::calculateMD5(package);
  if (!md5.ok()) return errorf("failed to compute MD5: %w", md5.error());
  struct stat st {};
  if (::stat(package.c_str(), &st) != 0)
    return errorf("failed to stat output package: %w", pathError("stat", package, errno));
  PackageResult result;
  result.Path = package;
  result.PackageType = PackageTypeFull;
  result.MD5 = *md5;
  result.Size = st.st_size;
  return result;
}

Config configFromResolved(const config::ResolvedConfig& resolved, const std::string& iconPath) {
  const config::ResolvedWindowsMsixConfig& m = resolved.Package.Windows.Msix;
  Config c;
  c.Tool = m.Tool;
  c.IdentityName = m.IdentityName;
  c.Publisher = m.Publisher;
  // The resolved msix texts may already be their package fallbacks.
  Text publisher = firstText(
      {{m.PublisherDisplayName, c.PublisherDisplayNameKey.c_str()}, {resolved.Package.Publisher, "package.publisher"}});
  // When the msix text equals the package text, the key moves to package.publisher, so that a
  // refusal points at the setting the fallback was taken from: with "Demo Team" in both, it names
  // package.publisher. The display name gets the same treatment with productName below.
  if (publisher.value == foldLineBreaks(resolved.Package.Publisher)) publisher.key = "package.publisher";
  Text display = firstText({{m.DisplayName, c.DisplayNameKey.c_str()},
                            {resolved.ProductName, "productName"},
                            {resolved.Name, "productName"},
                            {resolved.Package.Name, "package.name"}});
  if (display.value == foldLineBreaks(resolved.ProductName)) display.key = "productName";
  // The last candidate is the chosen display text together with its key, so the display key has to
  // be corrected before this line.
  Text description = firstText({{m.Description, c.DescriptionKey.c_str()},
                                {resolved.Package.ShortDescription, "package.shortDescription"},
                                {display.value, display.key.c_str()}});
  c.PublisherDisplayName = publisher.value;
  c.PublisherDisplayNameKey = publisher.key;
  c.DisplayName = display.value;
  c.DisplayNameKey = display.key;
  c.Description = description.value;
  c.DescriptionKey = description.key;
  c.ApplicationID = m.ApplicationID;
  c.BackgroundColor = m.BackgroundColor;
  c.Language = m.Language;
  c.MinVersion = m.MinVersion;
  c.MaxVersionTested = m.MaxVersionTested;
  c.Capabilities = m.Capabilities;
  c.IconPath = iconPath;
  // The certificate and password variable are set only if signing is enabled, a pfx is configured
  // and the setup target is among those signed; otherwise they stay empty and validation skips the
  // subject comparison. signingEnabled is tested first, before Signing is dereferenced.
  if (signingEnabled(resolved) && !isBlank(resolved.Signing->Windows.Pfx) &&
      targetsSet(resolved.Signing->Windows.Targets, kDefaultSignTargets).count("setup")) {
    c.SigningCertificate = trim(resolved.Signing->Windows.Pfx);
    c.SigningPasswordEnv = firstNonBlank({resolved.Signing->Windows.PasswordEnv, signer::kDefaultPasswordEnv});
  }
  return c;
}

}  // namespace qh::packer::msix
