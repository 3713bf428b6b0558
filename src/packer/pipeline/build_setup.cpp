// The setup artifact: the packer of the chosen target and what it is given.
#include "packer/pipeline/build_setup.h"

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/build.h"
#include "packer/launcher/build_icon.h"
#include "packer/launcher/launcher_names.h"
#include "packer/packer_factory.h"
#include "packer/packers/delta/packer.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/innosetup/compiler_host.h"
#include "packer/packers/innosetup/compiler_path.h"
#include "packer/packers/innosetup/packer.h"
#include "packer/packers/innosetup/template_data.h"
#include "packer/packers/innosetup/template_loader.h"
#include "packer/packers/msix/packer.h"
#include "packer/packers/zip/packer.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// The options point into the inputs (Identities is the address of a member), so the inputs must
// outlive them and any stage that holds them.
PackOptions baseOptions(const Builder& b, const BuildInputs& in) {
  const auto& c = b.config().Config;
  PackOptions o;
  o.TargetDir = c.Package.Target;
  o.Files = FileList::viewOf(in.files);
  o.OutputDir = b.packOutputDir();
  o.AppName = c.Package.Name;
  o.AppVersion = b.config().Version;
  o.Identities = &in.identities;
  return o;
}

// dir and zip: app.dat, the icon, the launcher and the updater at the root,
// then the user's extras.
std::vector<ExtraFile> layoutExtras(const Builder& b, const BuildInputs& in, const std::string& appMetadataPath) {
  std::vector<ExtraFile> extras;
  auto add = [&](const std::string& source, const std::string& dest) {
    // A part the build does not have, such as an updater with a blank path, is left out rather
    // than listed with an empty source.
    if (!isBlank(source)) extras.push_back({source, dest});
  };
  add(appMetadataPath, "app.dat");
  add(in.iconPath, kIconFileName);
  std::string launcherName = trim(in.launcherName);
  // Without a given name the launcher is named after the configured executable path, by the same
  // rule as in the Inno Setup data below, so both layouts agree.
  if (launcherName.empty()) launcherName = computeLauncherName(b.config().Config.Package.ExecutablePath);
  add(in.launcherPath, launcherName);
  add(in.updaterPath, path::base(in.updaterPath));
  // The user's extras come last, so the build's own files keep the first places in the list.
  extras.insert(extras.end(), in.setupUserExtras.begin(), in.setupUserExtras.end());
  return extras;
}

// A blank path gives an empty string and never reaches the normalizer.
std::string normalizedOrRaw(const std::string& p) { return isBlank(p) ? "" : util::normalizedPathOrInput(p); }

// Every path in the compiler's own form, so a user's template gets them
// ready to use as well.
innosetup::TemplateData innoTemplateData(const Builder& b, const BuildInputs& in, const std::string& appMetadataPath,
                                         const innosetup::CompilerHost& host) {
  const BuildConfig& cfg = b.config();
  const auto& pkg = cfg.Config.Package;
  const auto& win = pkg.Windows;
  // Normalized first and only then put in the host's form, so the host gets the normalized path
  // rather than the configured spelling.
  auto hostPath = [&](const std::string& p) { return host.path(normalizedOrRaw(p)); };
  innosetup::TemplateData d;
  d.OutputDir = hostPath(b.packOutputDir());
  d.AppMetadataPath = hostPath(appMetadataPath);
  d.LauncherPath = hostPath(in.launcherPath);
  d.UpdaterPath = hostPath(in.updaterPath);
  d.IconPath = hostPath(in.iconPath);
  d.LicensePath = hostPath(trim(cfg.LicensePath));
  d.LauncherName = trim(in.launcherName).empty() ? computeLauncherName(pkg.ExecutablePath) : trim(in.launcherName);
  // UpdaterName is set only when there is an updater; otherwise it keeps the value it has in a new
  // TemplateData. A path with no usable file name, whose base is empty or ".", falls back to the
  // default name.
  if (!isBlank(in.updaterPath)) {
    std::string name = trim(path::base(in.updaterPath));
    d.UpdaterName = name.empty() || name == "." ? kDefaultUpdaterName : name;
  }
  d.ExtraEntries = innosetup::buildExtraEntries(in.setupUserExtras);
  // These sources come from buildExtraEntries and have not been through hostPath, so under Wine
  // they are converted here.
  if (host.usesWine()) {
    for (innosetup::ExtraEntry& extra : d.ExtraEntries) extra.Source = host.path(extra.Source);
  }
  d.DefaultDirName = trim(win.DefaultDirName);
  d.PrivilegesRequired = trim(win.PrivilegesRequired);
  // The per-user scope only fills in what was left blank, and its case does not matter. With
  // PrivilegesRequired set to "admin" and no DefaultDirName, "admin" stays and only the folder is
  // chosen here.
  if (equalFold(trim(win.InstallScope), "perUser")) {
    if (d.PrivilegesRequired.empty()) d.PrivilegesRequired = "lowest";
    if (d.DefaultDirName.empty()) d.DefaultDirName = innosetup::perUserDefaultDirName(pkg.Name);
  }
  d.AppName = pkg.Name;
  d.AppVersion = cfg.Version;
  d.AppID = trim(win.AppID);
  d.Publisher = pkg.Publisher;
  d.AppURL = cfg.AppURL;
  d.OneClick = win.OneClick;
  // A one-click setup turns this off whatever the configuration says.
  d.AllowChangeInstallationDirectory = win.OneClick ? false : win.AllowChangeInstallationDirectory;
  d.RunAfterFinish = win.RunAfterFinish;
  d.CreateStartMenuShortcut = win.CreateStartMenuShortcut;
  d.DesktopIcon = cfg.DesktopIcon;
  d.Language = pkg.Language;
  d.Debug = cfg.Debug;
  return d;
}

}  // namespace

// Fills the options first and makes the packer last; a packer that cannot be made, for instance
// when no compiler host is found for Inno Setup, fails the whole stage. The stage refers to the
// inputs and must not outlive them.
Result<SetupStage> prepareSetupStage(Builder& b, const BuildInputs& in, const std::string& appMetadataPath) {
  std::string target = b.currentSetupTarget();
  SetupStage stage;
  stage.options = baseOptions(b, in);
  PackOptions& options = stage.options;
  // Inno Setup gets no ExtraFiles in this chain: its extras, launcher, updater and icon reach it
  // through the template data instead.
  if (target == "dir" || target == "zip") {
    options.ExtraFiles = layoutExtras(b, in, appMetadataPath);
  } else if (target == "msix") {
    bool ok = false;
    // The executable is named relative to the target folder with forward slashes: bin/app.exe for
    // /out/bin/app.exe below /out. When no relative path can be made, its bare file name is used.
    std::string rel = path::rel(options.TargetDir, b.config().Config.Package.ExecutablePath, &ok);
    options.Executable = path::toSlash(ok ? rel : path::base(b.config().Config.Package.ExecutablePath));
    options.ExtraFiles = in.setupUserExtras;
  }
  if (target == "msix" || target == "inno") {
    // makeappx and the compiler copy what a link leads to, and take a folder
    // only through its files: those below a link to a folder are named one
    // by one, as the update package takes them.
    options.Files = FileList::viewOf(in.updateFiles());
  }
  auto packer = b.packers().newSetupPacker(b, target, in, appMetadataPath);
  if (!packer.ok()) return packer.error();
  stage.packer = std::move(packer).value();
  return stage;
}

std::unique_ptr<Packer> StandardPackers::newUpdatePacker(const Builder& b) const {
  return std::make_unique<delta::UpdatePackagePacker>(
      b.logger(), delta::Config{b.config().Config.Package.PreservePaths, b.config().Debug});
}

// Makes the packer for a target name. Whatever is not "dir", "zip" or "msix" falls through to Inno
// Setup, so a new target needs its own branch before that point.
Result<std::unique_ptr<Packer>> StandardPackers::newSetupPacker(const Builder& b, const std::string& target,
                                                                const BuildInputs& in,
                                                                const std::string& appMetadataPath) const {
  if (target == "dir") return std::unique_ptr<Packer>(std::make_unique<dir::DirPacker>(b.logger()));
  if (target == "zip") return std::unique_ptr<Packer>(std::make_unique<zip::ZipPacker>(b.logger()));
  if (target == "msix") {
    return std::unique_ptr<Packer>(
        std::make_unique<msix::MsixPacker>(&b.logger(), msix::configFromResolved(b.config().Config, in.iconPath)));
  }
  innosetup::Config inno;
  inno.CompilerPath = innosetup::getDefaultCompilerPath(&b.logger());
  // The compiler's path decides the host, and the host decides how the template's paths are
  // written, so these steps keep their order: path, host, then data.
  Result<innosetup::CompilerHost> host = innosetup::compilerHostFor(inno.CompilerPath);
  if (!host.ok()) return host.error();
  inno.Host = std::move(host).value();
  inno.TemplateLoader = innosetup::newDefaultTemplateLoader(b.config().InnoSetupTemplate, &b.logger());
  // Built while inno still owns its host; the next line moves inno into the packer.
  inno.Data = std::make_shared<innosetup::TemplateData>(innoTemplateData(b, in, appMetadataPath, inno.Host));
  return std::unique_ptr<Packer>(std::make_unique<innosetup::InnoSetupPacker>(b.logger(), std::move(inno)));
}

}  // namespace qh::packer
