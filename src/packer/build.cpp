// The build pipeline: one BuildConfig in, the artifacts of one version out.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "config/project_defaults.h"
#include "packer/build.h"
#include "packer/cache/pack_cache.h"
#include "packer/cache/pack_signature.h"
#include "packer/inputs/application_links.h"
#include "packer/inputs/build_output.h"
#include "packer/inputs/extra_files.h"
#include "packer/inputs/never_packed.h"
#include "packer/inputs/runtime_executable.h"
#include "packer/inputs/windows_names.h"
#include "packer/launcher/build_icon.h"
#include "packer/launcher/build_resources.h"
#include "packer/launcher/builtin_icon.h"
#include "packer/launcher/launcher_names.h"
#include "packer/launcher/launcher_resources.h"
#include "packer/naming/artifact_name_checks.h"
#include "packer/naming/artifact_naming.h"
#include "packer/outputs/output_lock.h"
#include "packer/outputs/output_record.h"
#include "packer/outputs/planned_outputs.h"
#include "packer/outputs/run_outputs.h"
#include "packer/outputs/staged_outputs.h"
#include "packer/packer_factory.h"
#include "packer/packers/delta/packer.h"
#include "packer/packers/innosetup/template_loader.h"
#include "packer/packers/zip/beside_update.h"
#include "packer/pipeline/build_setup.h"
#include "packer/pipeline/build_signing.h"
#include "packer/pipeline/build_state.h"
#include "packer/pipeline/build_validate.h"
#include "packer/pipeline/hooks.h"
#include "packer/release/app_metadata.h"
#include "packer/release/release_id.h"
#include "packer/targets/setup_targets.h"
#include "packer/targets/sign_targets.h"

namespace qh::packer {
namespace {

// The file's SHA-256; empty when it cannot be read.
std::string fileSHA256(const std::string& p) {
  Result<std::string> digest = digestFile(p, Digest::Kind::SHA256);
  return digest.ok() ? hexEncode(*digest) : "";
}

// The digests taken while the artifacts were written, for files something
// else may have rewritten since: they are then read again.
void forgetSHA512s(BuildResult& result) {
  result.SetupSHA512.clear();
  result.UpdateSHA512.clear();
  result.ManifestSHA512.clear();
}

}  // namespace

class BuildRun {
 public:
  BuildRun(Builder& builder, const Context& ctx)
      : b_(builder), cfg_(builder.config_), c_(builder.config_.Config), ctx_(ctx) {}
  // The protected inputs name the files of this run.
  ~BuildRun() { b_.protectedInputs_.names = nullptr; }
  BuildRun(const BuildRun&) = delete;
  BuildRun& operator=(const BuildRun&) = delete;

  Result<BuildResult> run();

 private:
  Error prepareInputs();
  Error collectInputs();
  void listExtras();
  Error refuseInputs();
  Error prepareExecutables();
  Error runHookStage(const char* stage, const std::vector<std::string>& commands, const BuildResult* artifacts);
  Error runBeforeHooks();
  Error runAfterHooks(const BuildResult& artifacts);
  bool afterHooksRun() const;
  Result<std::string> signature();
  std::string innoSetupTemplateInUse() const;
  Result<BuildResult> buildFresh();
  Result<BuildResult> pack(const outputs::StagedOutputs& staged, const std::string& runtime,
                           const std::string& releaseID, const std::string& appMetadata);
  Result<zip::BothPackages> packBoth(SetupStage& setupStage, PackOptions updateOptions);
  Result<BuildResult> placeOutputs(outputs::StagedOutputs& staged, BuildResult result);
  Error recordArtifacts(const BuildResult& placed);
  Result<BuildResult> finish(BuildResult placed, const std::string& cacheSignature, const std::string& manifestName);
  Result<BuildResult> reuse(BuildResult cached);

  Builder& b_;
  BuildConfig& cfg_;
  config::ResolvedConfig& c_;
  const Context& ctx_;
  BuildInputs in_;
  bool cacheOn_ = false;
};

Error BuildRun::collectInputs() {
  auto files = collectBuildFiles(cfg_, &b_.logger_);
  if (!files.ok()) return errorf("collect files: %w", files.error());
  in_.files = std::move(*files);
  if (in_.files.empty()) return errorf("no files to package in target directory: %s", c_.Package.Target);
  const bool folderLinksCarried = setupLayoutCarriesFolderLinks(c_.Package.Targets);
  auto followed = followApplicationFolderLinks(c_, in_.files, in_.identities, b_.logger_,
                                               folderLinksCarried ? &in_.files : nullptr);
  if (!followed.ok()) return errorf("collect files: %w", followed.error());
  in_.followedFiles = std::move(followed->files);
  in_.linkedFiles = std::move(followed->linked);
  in_.identities.recordTree(c_.Package.Target, in_.linkedFiles);

  auto extras = expandUserExtras(c_.Package, NeverPacked(c_, c_.Package.Target), b_.logger_);
  if (!extras.ok()) return extras.error();
  in_.extraRootFiles = std::move(extras->root);
  in_.extraPkgFiles = std::move(extras->pkg);
  for (const auto* list : {&in_.extraRootFiles, &in_.extraPkgFiles}) {
    for (const ExtraFile& extra : *list) in_.identities.record(extra.Path);
  }
  return Error();
}

// The launcher and the updater take their places in the lists of extras
// by name, before either is made; the icon is the user's or the built-in
// one in the temporary folder.
void BuildRun::listExtras() {
  in_.iconPath = resolveBuildIcon(cfg_, b_.tempDir_, b_.logger_);
  in_.launcherName = computeLauncherName(c_.Package.ExecutablePath);
  in_.launcherPath = path::join(b_.tempDir_, in_.launcherName);
  in_.updaterName = kDefaultUpdaterName;
  in_.updaterPath = path::join(b_.tempDir_, in_.updaterName);
  in_.baseExtraFiles = {{in_.launcherPath, in_.launcherName}, {in_.updaterPath, in_.updaterName}};
  in_.deltaExtraFiles = in_.baseExtraFiles;
  for (const auto* list : {&in_.extraRootFiles, &in_.extraPkgFiles}) {
    in_.deltaExtraFiles.insert(in_.deltaExtraFiles.end(), list->begin(), list->end());
    in_.setupUserExtras.insert(in_.setupUserExtras.end(), list->begin(), list->end());
  }
}

// What the inputs alone refuse, before anything is fetched or made.
Error BuildRun::refuseInputs() {
  if (Error e = checkWindowsFileNames(in_.updateFiles(), in_.deltaExtraFiles)) return e;
  if (Error e = ensureUpdateExtraFileConflicts(in_.updateFiles(), in_.deltaExtraFiles)) return e;
  std::vector<outputs::PlannedOutput> planned = outputs::plannedOutputs(cfg_, b_.currentSetupTarget());
  if (Error e = outputs::refuseApplicationFilesAmongOutputs(planned, c_.Package.Target, in_.files, in_.setupUserExtras,
                                                            {in_.iconPath, cfg_.LicensePath, cfg_.ProjectFile},
                                                            cfg_.OutputFlag)) {
    return e;
  }
  return outputs::refuseForeignPathsAtOutputs(planned, cfg_.OutputDir, cfg_.OutputFlag);
}

Error BuildRun::prepareExecutables() {
  auto launcher = prepareBuildLauncher(b_.resources_, b_.tempDir_, c_.Package.PackerVersion, in_.launcherName,
                                       cfg_.LocalResourceOnly);
  if (!launcher.ok()) return errorf("prepare launcher: %w", launcher.error());
  auto updater = prepareBuildUpdater(b_.resources_, b_.tempDir_, c_.Package.PackerVersion, in_.updaterName,
                                     cfg_.LocalResourceOnly);
  if (!updater.ok()) return errorf("prepare updater: %w", updater.error());
  in_.launcherPath = in_.baseExtraFiles[0].Path = in_.deltaExtraFiles[0].Path = *launcher;
  in_.updaterPath = in_.baseExtraFiles[1].Path = in_.deltaExtraFiles[1].Path = *updater;
  in_.launcherSHA256 = fileSHA256(in_.launcherPath);
  in_.updaterSHA256 = fileSHA256(in_.updaterPath);
  if (Error e = customizeBuildLauncher(cfg_, in_.launcherPath, in_.launcherName, in_.iconPath)) {
    return errorf("customize launcher executable: %w", e);
  }
  return Error();
}

Error BuildRun::prepareInputs() {
  if (Error e = collectInputs()) return e;
  listExtras();
  if (Error e = refuseInputs()) return e;
  if (cfg_.settlePackerVersion) {
    if (Error e = cfg_.settlePackerVersion()) return e;
  }
  if (cfg_.inputsChecked) {
    if (Error e = cfg_.inputsChecked()) return e;
  }
  if (Error e = prepareExecutables()) return e;
  b_.protectedInputs_ = protectedBuildInputs(cfg_, in_.files, in_.deltaExtraFiles, in_.iconPath);
  return Error();
}

Error BuildRun::runHookStage(const char* stage, const std::vector<std::string>& commands,
                             const BuildResult* artifacts) {
  HookEnvInput env;
  env.appID = c_.AppID;
  env.name = c_.Package.Name;
  std::string product = trim(c_.Name);
  env.productName = product.empty() ? c_.Package.Name : product;
  env.version = cfg_.Version;
  env.targetDir = c_.Package.Target;
  env.outputDir = cfg_.OutputDir;
  env.tempDir = b_.tempDir_;
  env.filesCount = static_cast<int>(in_.files.size());
  if (artifacts) {
    env.setupPath = artifacts->SetupPath;
    env.updatePath = artifacts->UpdatePath;
    env.manifestPath = artifacts->ManifestPath;
  }
  return runHooks(ctx_, b_.logger_, stage, commands, baseHookEnv(env));
}

Error BuildRun::runBeforeHooks() {
  if (!c_.Hooks) return Error();
  if (Error e = runHookStage("beforePack", c_.Hooks->BeforePack, nullptr)) return e;
  if (signingEnabled(c_)) return runHookStage("beforeSign", c_.Hooks->BeforeSign, nullptr);
  return Error();
}

bool BuildRun::afterHooksRun() const {
  return c_.Hooks && (!c_.Hooks->AfterPack.empty() || (signingEnabled(c_) && !c_.Hooks->AfterSign.empty()));
}

Error BuildRun::runAfterHooks(const BuildResult& artifacts) {
  if (!c_.Hooks) return Error();
  if (signingEnabled(c_)) {
    if (Error e = runHookStage("afterSign", c_.Hooks->AfterSign, &artifacts)) return e;
  }
  return runHookStage("afterPack", c_.Hooks->AfterPack, &artifacts);
}

// The script template the Inno Setup packer will render; empty for the
// other targets or when none loads (the packer then fails the build).
std::string BuildRun::innoSetupTemplateInUse() const {
  std::string target = b_.currentSetupTarget();
  if (target == "dir" || target == "zip" || target == "msix") return "";
  return innosetup::newDefaultTemplateLoader(cfg_.InnoSetupTemplate)->load().valueOr("");
}

Result<std::string> BuildRun::signature() {
  SignatureInputs s;
  s.config = &c_;
  s.version = cfg_.Version;
  s.releaseID = cfg_.ReleaseID;
  s.appURL = cfg_.AppURL;
  s.licensePath = cfg_.LicensePath;
  s.innoSetupTemplate = innoSetupTemplateInUse();
  s.launcherSHA256 = in_.launcherSHA256;
  s.updaterSHA256 = in_.updaterSHA256;
  if (signingEnabled(c_) && !isBlank(c_.Signing->Windows.Pfx)) {
    std::string pfx = fileSHA256(trim(c_.Signing->Windows.Pfx));
    if (pfx.empty()) return errorf("read PFX certificate %s", trim(c_.Signing->Windows.Pfx));
    s.pfxSHA256 = pfx;
  }
  s.omitReleaseID = cfg_.OmitReleaseID;
  s.desktopIcon = cfg_.DesktopIcon;
  s.debug = cfg_.Debug;
  s.localResourceOnly = cfg_.LocalResourceOnly;
  s.setupTarget = b_.currentSetupTarget();
  s.latestURL = config::resolvePublishLatestURL(c_);
  s.files = in_.files;
  s.linkedFiles = in_.linkedFiles;
  s.extraRootFiles = in_.extraRootFiles;
  s.extraPkgFiles = in_.extraPkgFiles;
  s.launcherName = in_.launcherName;
  s.updaterName = in_.updaterName;
  s.defaultIconSHA256 = sha256Hex(builtinIconBytes());
  s.identities = &in_.identities;
  if (cfg_.LocalResourceOnly) {
    s.localLauncher =
        resolveLocalResourceByCandidates(b_.resources_, {"Launcher.exe", "launcher.exe", "launcher"}).valueOr("");
    s.localUpdater =
        resolveLocalResourceByCandidates(b_.resources_, {"updater.exe", "Updater.exe", "updater"}).valueOr("");
  }
  return computePackCacheSignature(s);
}

Result<BuildResult> BuildRun::buildFresh() {
  std::string exe = trim(c_.Package.ExecutablePath);
  std::string target = trim(c_.Package.Target);
  Result<std::string> runtime = exe.empty()      ? Result<std::string>(newError("source.executable must not be empty"))
                                : target.empty() ? Result<std::string>(newError("source.root must not be empty"))
                                                 : computeRelativeExecutable(exe, target);
  if (!runtime.ok()) return errorf("compute runtime executable path: %w", runtime.error());

  auto releaseID = computeBuildReleaseID(ctx_, cfg_, target, in_.updateFiles(), in_.deltaExtraFiles, *runtime);
  if (!releaseID.ok()) return errorf("compute release id: %w", releaseID.error());
  auto appMetadata = generateBuildAppMetadata(cfg_, b_.tempDir_, *runtime, *releaseID);
  if (!appMetadata.ok()) return errorf("generate app.dat: %w", appMetadata.error());
  // Every output is written in the run's own folder first; the earlier
  // outputs are replaced only once all of this run's exist (placeOutputs).
  auto staged = outputs::StagedOutputs::create(cfg_.OutputDir);
  if (!staged.ok()) return errorf("prepare build environment: %w", staged.error());
  b_.packOutputDir_ = staged->folder();
  auto built = pack(*staged, *runtime, *releaseID, *appMetadata);
  if (!built.ok()) return staged->inFinalTerms(built.error());
  std::string manifestName = path::base(built->ManifestPath);
  auto placed = placeOutputs(*staged, *built);
  if (!placed.ok()) return staged->inFinalTerms(placed.error());
  return finish(*placed, cacheOn_ ? in_.cacheSigAfter : "", manifestName);
}

// The artifacts, written in the run's folder.
Result<BuildResult> BuildRun::pack(const outputs::StagedOutputs& staged, const std::string& runtime,
                                   const std::string& releaseID, const std::string& appMetadata) {
  std::string target = trim(c_.Package.Target);
  // What the setup packer can tell without a build fails the run before
  // the minutes the update package takes.
  auto setupStage = prepareSetupStage(b_, in_, appMetadata);
  if (!setupStage.ok()) return errorf("build setup package: %w", setupStage.error());
  setupStage->options.SHA512 = cfg_.OutputSHA512;
  if (Error e = setupStage->packer->preflight(setupStage->options)) {
    return is(e, ErrSigningInput) ? e : errorf("build setup package: %w", e);
  }

  if (Error e = signInputs(b_, ctx_, in_)) return errorf("code signing inputs: %w", e);
  if (signingEnabled(c_)) in_.identities.refresh();  // signed in place
  // Without signing nothing has changed the inputs since the signature was
  // taken before the build.
  if (cacheOn_ && !signingEnabled(c_) && !in_.cacheSigBefore.empty()) {
    in_.cacheSigAfter = in_.cacheSigBefore;
  } else if (cacheOn_) {
    auto after = signature();
    if (after.ok()) {
      in_.cacheSigAfter = *after;
    } else {
      b_.logger_.warn(
          format("Pack cache signature compute failed after signing, cache write skipped: %v", after.error()));
    }
  }

  b_.logger_.info("Building update package...");
  PackOptions updateOptions{.TargetDir = target,
                            .Files = FileList::viewOf(in_.updateFiles()),
                            .OutputDir = b_.packOutputDir_,
                            .AppName = c_.Package.Name,
                            .AppVersion = cfg_.Version,
                            .ReleaseID = releaseID,
                            .Executable = "",
                            .ExtraFiles = in_.deltaExtraFiles,
                            .Identities = &in_.identities,
                            .SHA512 = cfg_.OutputSHA512,
                            .ReadObserver = {}};
  auto packed = packBoth(*setupStage, std::move(updateOptions));
  if (!packed.ok()) return packed.error();
  auto& [update, setup] = *packed;
  if (Error e = b_.applyArtifactNaming(update)) return errorf("apply artifact naming: %w", e);
  const Artifact* manifest = nullptr;
  for (const auto& a : update.Artifacts) {
    if (a.Type == ArtifactTypeManifest && !isBlank(a.Path)) {
      manifest = &a;
      break;
    }
  }
  if (!manifest) return newError("update manifest artifact not found");
  if (Error e = b_.renameSetupArtifact(setup)) return errorf("rename setup artifact: %w", e);
  if (Error e = signSetupArtifact(b_, ctx_, setup, staged.finalPath(setup.Path))) {
    return errorf("code signing setup: %w", e);
  }
  // The artifacts must hold the files as they are now, not as they were
  // when last read.
  if (Error e = in_.identities.checkAll()) return e;
  return BuildResult{.SetupPath = setup.Path,
                     .SetupMD5 = setup.MD5,
                     .UpdatePath = update.Path,
                     .UpdateMD5 = update.MD5,
                     .ManifestPath = manifest->Path,
                     .ManifestMD5 = manifest->MD5,
                     .SetupSHA512 = setup.SHA512,
                     .UpdateSHA512 = update.SHA512,
                     .ManifestSHA512 = manifest->SHA512,
                     .TempDir = b_.tempDir_,
                     .TempDirHold = {},
                     .MoreOutputs = {},
                     .Lock = {},
                     .ReleaseID = releaseID};
}

// The update package, then the setup package; a zip is made beside the
// update package instead, from its read of the files.
Result<zip::BothPackages> BuildRun::packBoth(SetupStage& setupStage, PackOptions updateOptions) {
  // The steps before have freed their working sets (the release id's, the
  // inputs' checks); giving those pages back keeps the packers' threads from
  // adding their own on top of them.
  ::malloc_trim(0);
  std::unique_ptr<Packer> updatePacker = b_.packers_.newUpdatePacker(b_);
  if (const auto* zipPacker = dynamic_cast<const zip::ZipPacker*>(setupStage.packer.get())) {
    b_.logger_.info("Building setup package...");
    return zip::packBesideUpdate(ctx_, *updatePacker, std::move(updateOptions), *zipPacker, setupStage.options);
  }
  auto update = updatePacker->pack(ctx_, updateOptions);
  if (!update.ok()) return errorf("build update package: %w", update.error());
  // The update package's working set is freed by now; giving its pages back
  // keeps the setup package from adding its own on top of them.
  ::malloc_trim(0);
  b_.logger_.info("Building setup package...");
  auto setup = setupStage.packer->pack(ctx_, setupStage.options);
  if (!setup.ok()) return errorf("build setup package: %w", setup.error());
  return zip::BothPackages{std::move(*update), std::move(*setup)};
}

// Every artifact of the run takes its place; the result names them there.
Result<BuildResult> BuildRun::placeOutputs(outputs::StagedOutputs& staged, BuildResult result) {
  staged.add(result.SetupPath);
  staged.add(result.UpdatePath);
  std::string manifest = staged.finalPath(result.ManifestPath);
  if (cfg_.ManifestWanted) {
    staged.add(result.ManifestPath);
  } else if (cacheOn_ && !in_.cacheSigAfter.empty()) {
    // Kept for a later hit, as a manifest set aside after a build.
    staged.setAside(result.ManifestPath, kPackCacheManifestCopyName);
    manifest = path::join(cfg_.OutputDir, kPackCacheManifestCopyName);
  } else {
    staged.drop(result.ManifestPath);
  }
  if (Error e = staged.commit()) return e;
  result.SetupPath = staged.finalPath(result.SetupPath);
  result.UpdatePath = staged.finalPath(result.UpdatePath);
  result.ManifestPath = manifest;
  return result;
}

// Keeps the artifacts in place on record, so a manifest put back in place
// is known as ours; when the record cannot be written, that manifest is
// set aside again.
Error BuildRun::recordArtifacts(const BuildResult& placed) {
  std::vector<std::string> artifacts = {placed.SetupPath, placed.UpdatePath};
  bool manifestThere = path::base(placed.ManifestPath) != kPackCacheManifestCopyName;
  if (manifestThere) artifacts.push_back(placed.ManifestPath);
  Error err = outputs::recordOutputs(cfg_.OutputDir, artifacts);
  if (!err) return Error();
  if (manifestThere) setManifestAside(cfg_.OutputDir, placed.ManifestPath);
  return errorf("failed to record the outputs: %w", err);
}

// The stages after packing, on the artifacts in their places: the hooks
// (what they change is recorded again; what they write beside the
// artifacts is theirs), then the pack cache's record of a fresh build
// (cacheSignature; manifestName is the manifest's own name, also when it
// was set aside) and the outputs made from the artifacts (the feed). A
// failing hook leaves the artifacts in place, on record, and writes
// neither.
Result<BuildResult> BuildRun::finish(BuildResult placed, const std::string& cacheSignature,
                                     const std::string& manifestName) {
  Error hooks = runAfterHooks(placed);
  if (afterHooksRun()) forgetSHA512s(placed);
  if (Error e = recordArtifacts(placed)) return e;
  if (hooks) return hooks;
  if (!cacheSignature.empty()) {
    PackCacheFile cache = packCacheRecord(cacheSignature, placed);
    cache.manifest.name = manifestName;
    recordPackCache(cfg_.OutputDir, std::move(cache), b_.logger_);
  }
  if (!cfg_.moreOutputs) return placed;
  auto more = cfg_.moreOutputs(placed);
  if (!more.ok()) return more.error();
  if (Error e = outputs::RunOutputs(cfg_.OutputDir).add(*more)) return e;
  placed.MoreOutputs = *more;
  return placed;
}

// The artifacts in place stay; the stages after packing run on them.
Result<BuildResult> BuildRun::reuse(BuildResult cached) {
  if (!cfg_.ManifestWanted && path::base(cached.ManifestPath) != kPackCacheManifestCopyName) {
    setManifestAside(cfg_.OutputDir, cached.ManifestPath);
    cached.ManifestPath = path::join(cfg_.OutputDir, kPackCacheManifestCopyName);
  }
  if (Error e = recordArtifacts(cached)) return e;
  if (Error e = in_.identities.checkAll()) return e;
  return finish(cached, "", "");
}

Result<BuildResult> BuildRun::run() {
  if (Error e = prepareInputs()) return e;
  if (Error e = runBeforeHooks()) return e;
  if (c_.Hooks) in_.identities.refresh();  // hooks may change the files on purpose
  cacheOn_ = packCacheEnabled(b_.currentSetupTarget());
  if (cacheOn_) {
    auto before = signature();
    if (!before.ok()) {
      b_.logger_.warn(format("Pack cache signature compute failed, skipped: %v", before.error()));
    } else {
      in_.cacheSigBefore = *before;
      auto cached = tryReusePackCache(cfg_.OutputDir, *before, b_.tempDir_, cfg_.ManifestWanted, b_.logger_);
      if (!cached.ok()) return cached.error();
      if (*cached) {
        b_.logger_.info("Cache hit: reuse packaged artifacts");
        return reuse(**cached);
      }
    }
  }
  return buildFresh();
}

std::string Builder::currentSetupTarget() const {
  auto target = effectiveSetupTarget(config_.Config.Package.Targets);
  if (!target.ok() || isBlank(*target)) return "inno";
  return *target;
}

Error Builder::validate() {
  if (Error err = validateBuildConfig(config_, &logger_)) return err;
  if (Error err = validateLicenseAndCertificate(config_)) return err;
  return checkArtifactNames(config_, currentSetupTarget());
}

Error Builder::applyArtifactNaming(PackageResult& update) {
  return renameUpdateByTemplates(config_, update, protectedInputs_);
}

Error Builder::renameSetupArtifact(PackageResult& setup) {
  return renameSetupByTemplate(config_, currentSetupTarget(), setup, protectedInputs_);
}

Error Builder::refuse() {
  if (Error e = validate()) return errorf("validate config: %w", e);
  if (Error e = resolveBuildTarget(config_)) return errorf("prepare build environment: %w", e);
  return {};
}

Result<BuildResult> Builder::build(const Context& ctx) {
  std::shared_ptr<const outputs::OutputLock> lock = config_.Lock;
  if (!lock) {
    // The output folder is made by the lock, once nothing is left to refuse
    // and no other run holds the application folder.
    if (Error e = refuse()) return e;
    auto taken = outputs::OutputLock::acquire(config_.OutputDir, config_.Config.Package.Target, ctx);
    if (!taken.ok()) return taken.error();
    lock = std::make_shared<const outputs::OutputLock>(std::move(*taken));
  }
  removeDeadRunTempDirs();
  auto temp = makeRunTempDir("quillhaven-build-");
  if (!temp.ok()) return errorf("prepare build environment: %w", errorf("create temp directory: %w", temp.error()));
  tempDir_ = temp->first;
  auto tempDirHold = std::make_shared<const UniqueFd>(std::move(temp->second));
  auto result = BuildRun(*this, ctx).run();
  if (result.ok()) {
    result->Lock = lock;
    result->TempDirHold = tempDirHold;
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
    tempDir_.clear();
  }
  return result;
}

}  // namespace qh::packer
