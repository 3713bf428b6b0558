#pragma once
// The launcher-bundle manager: resolves a packer version, fetches the
// bundle's metadata from the static resource host, downloads the launcher
// or updater once into the per-user cache, verifies it against the digest
// of the metadata and hands back the cached file's path.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "resource/bundle_meta.h"

namespace qh::resource {

class Manager {
 public:
  // bundleBaseURL ends in "/"; cacheRoot holds cache/launcher-bundle/...;
  // context cancels every request (Ctrl+C).
  Manager(std::string bundleBaseURL, std::string cacheRoot, std::shared_ptr<net::HTTPClient> httpClient,
          Context context = Context::background());

  // "latest" (or blank) resolves through latest.json, "dev" stays "dev",
  // anything else is returned normalised.
  Result<std::string> resolvePackerVersion(const std::string& version);
  // Paths of the verified local files Launcher.exe and updater.exe.
  Result<std::string> getLauncher(const std::string& version);
  Result<std::string> getUpdater(const std::string& version);

  const std::string& launcherBundleBaseURL() const { return launcherBundleBaseURL_; }
  const std::string& cacheDir() const { return cacheDir_; }

 private:
  Result<std::string> getBundleResource(const std::string& version, const std::string& localName,
                                        BundleSelector selector, const std::string& kind);
  Result<std::string> getResource(const std::string& folder, const std::string& fileBase, const std::string& localName,
                                  const FileInfo& entry);
  Result<std::string> resolveLatestPlatformVersion();
  Result<std::string> resolveBundleMetaPath(const std::string& version);
  Result<BundleMeta> getBundleMeta(const std::string& metaPath);

  std::string launcherBundleBaseURL_;
  std::string cacheDir_;
  std::shared_ptr<net::HTTPClient> httpClient_;
  Context context_;
  std::mutex mu_;
  std::map<std::string, BundleMeta> cachedBundleMetaPath_;
};

// A manager for a storage root (the static resource host), with a 60 s limit
// on each request, the stall limit given, and the per-user cache; context
// cancels its requests.
std::shared_ptr<Manager> newManager(const std::string& storageRoot, std::chrono::seconds stallLimit,
                                    const Context& context);

}  // namespace qh::resource
