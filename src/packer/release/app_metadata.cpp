#include "packer/release/app_metadata.h"

#include <nlohmann/json.hpp>

#include "base/dirs.h"
#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/whole_file.h"
#include "config/project_defaults.h"

namespace qh::packer {
namespace {

using OrderedJSON = nlohmann::ordered_json;

void putIfSet(OrderedJSON& doc, const char* key, const std::string& value) {
  if (!value.empty()) doc[key] = value;
}

OrderedJSON updateSection(const AppMetadataOptions& options) {
  OrderedJSON update = OrderedJSON::object();
  putIfSet(update, "provider", trim(options.UpdateProvider));
  putIfSet(update, "url", trim(options.UpdateURL));
  update["mode"] = normalizeUpdateMode(options.UpdateMode);
  if (!options.PreservePaths.empty()) update["preservePaths"] = options.PreservePaths;
  return update;
}

}  // namespace

std::string normalizeUpdateMode(std::string_view mode) {
  std::string lowered = toLower(trim(mode));
  return lowered == "manual" || lowered == "silent" ? lowered : "auto";
}

std::string encodeAppMetadata(const AppMetadataOptions& options) {
  std::string productName = firstNonBlank({options.ProductName, options.Name});
  std::string name = firstNonBlank({options.Name, productName});
  std::string appID = trim(options.AppID);
  std::string cloudAppID = firstNonBlank({options.CloudAppID, appID});

  OrderedJSON doc = OrderedJSON::object();
  doc["schemaVersion"] = 2;
  doc["name"] = name;
  putIfSet(doc, "productName", productName);
  putIfSet(doc, "appId", appID);
  putIfSet(doc, "bundleId", trim(options.BundleID));
  putIfSet(doc, "language", trim(options.Language));
  doc["version"] = options.Version;
  putIfSet(doc, "releaseId", trim(options.ReleaseID));
  putIfSet(doc, "executable", options.Executable);
  if (!options.Args.empty()) doc["args"] = options.Args;
  if (!cloudAppID.empty()) doc["cloud"] = OrderedJSON{{"appId", cloudAppID}};
  doc["update"] = updateSection(options);
  return json::encode(doc, 2);
}

Result<std::string> generateAppMetadata(const AppMetadataOptions& options) {
  if (Error err = makeDirs(options.Dir, 0755)) return err;
  std::string target = path::join(options.Dir, kAppMetadataFileName);
  if (Error err = writeFileAtomic(target, encodeAppMetadata(options), 0644)) {
    return errorf("failed to write %s: %w", kAppMetadataFileName, err);
  }
  return target;
}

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
  options.CloudAppID = resolved.AppID;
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
