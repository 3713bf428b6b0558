/*
 * Turns a build's configuration into the JSON document app.dat. generateBuildAppMetadata picks the
 * options out of the configuration, generateAppMetadata creates the folder and writes the file,
 * and encodeAppMetadata fills the record structs, whose fields templates give the members and
 * their order.
 */
#include "packer/release/app_metadata.h"

#include <optional>
#include <vector>

#include "base/dirs.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/whole_file.h"
#include "config/project_defaults.h"

namespace qh::packer {
namespace {

using json::Member;

struct CloudSection {
  std::string appId;

  template <class V>
  void fields(V& v) {
    v("appId", appId);
  }
};

struct UpdateSection {
  std::string provider, url, mode;
  std::vector<std::string> preservePaths;

  template <class V>
  void fields(V& v) {
    v("provider", provider, Member::omitEmpty);
    v("url", url, Member::omitEmpty);
    // Written even when other members are omitted; encodeAppMetadata always fills it through
    // normalizeUpdateMode.
    v("mode", mode);
    v("preservePaths", preservePaths, Member::omitEmpty);
  }
};

// The file's members; those that may be left out are, when empty.
struct AppMetadataFile {
  int64_t schemaVersion = 2;
  std::string name, productName, appId, bundleId, language, version, releaseId, executable;
  std::vector<std::string> args;
  std::optional<CloudSection> cloud;
  UpdateSection update;

  template <class V>
  void fields(V& v) {
    v("schemaVersion", schemaVersion);
    v("name", name);
    v("productName", productName, Member::omitEmpty);
    v("appId", appId, Member::omitEmpty);
    v("bundleId", bundleId, Member::omitEmpty);
    v("language", language, Member::omitEmpty);
    v("version", version);
    v("releaseId", releaseId, Member::omitEmpty);
    v("executable", executable, Member::omitEmpty);
    v("args", args, Member::omitEmpty);
    v("cloud", cloud);
    v("update", update);
  }
};

}  // namespace

// " Silent " gives "silent", while "" and "off" give "auto". The release ID hashes this result
// too, so a change here also changes computed release IDs.
std::string normalizeUpdateMode(std::string_view mode) {
  std::string lowered = toLower(trim(mode));
  return lowered == "manual" || lowered == "silent" ? lowered : "auto";
}

std::string encodeAppMetadata(const AppMetadataOptions& options) {
  AppMetadataFile file;
  // The two names fall back on each other: with only Name "n" given, both become "n", and likewise
  // with only ProductName. productName has to come first, as the next line reads it.
  file.productName = firstNonBlank({options.ProductName, options.Name});
  file.name = firstNonBlank({options.Name, file.productName});
  file.appId = trim(options.AppID);
  // Without a cloud ID of its own the application's trimmed ID is used; the cloud section stays
  // unset only when both are blank.
  std::string cloudAppID = firstNonBlank({options.CloudAppID, file.appId});
  file.bundleId = trim(options.BundleID);
  file.language = trim(options.Language);
  file.version = options.Version;
  file.releaseId = trim(options.ReleaseID);
  file.executable = options.Executable;
  file.args = options.Args;
  if (!cloudAppID.empty()) file.cloud = CloudSection{cloudAppID};
  file.update.provider = trim(options.UpdateProvider);
  file.update.url = trim(options.UpdateURL);
  file.update.mode = normalizeUpdateMode(options.UpdateMode);
  file.update.preservePaths = options.PreservePaths;
  return json::encodeRecord(file, 2);
}

Result<std::string> generateAppMetadata(const AppMetadataOptions& options) {
  // The folder may not exist yet, and the write below needs it.
  if (Error err = makeDirs(options.Dir, 0755)) return err;
  std::string target = path::join(options.Dir, kAppMetadataFileName);
  if (Error err = writeFileAtomic(target, encodeAppMetadata(options), 0644)) {
    return errorf("failed to write %s: %w", kAppMetadataFileName, err);
  }
  return target;
}

// The normalised form only decides whether the provider is accepted; what is returned keeps the
// project's own spelling, trimmed. For other providers the empty result makes the encoder omit the
// member.
std::string resolveMetadataUpdateProvider(const BuildConfig& cfg) {
  const std::string& provider = cfg.Config.Publish.Provider;
  std::string normalized = config::normalizePublishProvider(provider);
  if (normalized == "generic" || normalized == "s3" || normalized == "github") return trim(provider);
  return "";
}

Result<std::string> generateBuildAppMetadata(const BuildConfig& cfg, const std::string& dir,
                                             const std::string& executable, const std::string& releaseID) {
  const config::ResolvedConfig& resolved = cfg.Config;
  const config::ResolvedPackageConfig& package = resolved.Package;
  std::string productName = firstNonBlank({resolved.ProductName, resolved.Name, package.Name});
  AppMetadataOptions options;
  options.Dir = dir;
  // The top-level AppID goes to the cloud section, while the document's own appId comes from the
  // package settings, the Windows one first. If the top-level one is blank, the encoder falls back
  // to the package's.
  options.CloudAppID = resolved.AppID;
  // Both names get the same value here, so name and productName are equal in a build's app.dat.
  // Args is not set, so that member is omitted.
  options.Name = productName;
  options.ProductName = productName;
  options.AppID = firstNonBlank({package.Windows.AppID, package.AppID});
  options.BundleID = trim(package.Darwin.BundleID);
  options.Language = package.Language;
  options.UpdateProvider = resolveMetadataUpdateProvider(cfg);
  options.UpdateURL = config::resolvePublishLatestURL(resolved);
  options.UpdateMode = resolved.Update;
  options.Version = cfg.Version;
  options.ReleaseID = releaseID;
  options.Executable = executable;
  options.PreservePaths = package.PreservePaths;
  return generateAppMetadata(options);
}

}  // namespace qh::packer
