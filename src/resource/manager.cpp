/*
 * Turns a packer version into the path of a checked launcher or updater file in the per-user
 * cache. A request goes from version to meta path, metadata, file entry and cache folder, and the
 * file is downloaded only when the cached copy does not match the entry's digests. A dev version
 * leaves this path early and is served from local folders. Parsed metadata is kept in memory by
 * meta path under mu_, while latest.json is read again whenever it is needed. Errors travel up as
 * results, with several layers putting their own prefix before the cause.
 */
#include "resource/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/trusted_folder.h"
#include "net/curl_client.h"
#include "resource/bundle_paths.h"
#include "resource/cache_dirs.h"
#include "resource/download.h"
#include "resource/local_resources.h"
#include "util/release_index.h"

namespace qh::resource {
namespace {

constexpr std::chrono::seconds kRequestLimit{60};

// The index lookup in util is not specific to bundles; these three functions give it the bundle's
// rules for arch names, meta paths and platform keys.
util::LatestLookup bundleLookup() {
  util::LatestLookup lookup;
  lookup.normalizeArch = [](std::string_view arch) { return util::normalizeArch(arch, "x64"); };
  lookup.buildMetaPath = normalizeBundleMetaPath;
  lookup.platformKeys = bundlePlatformKeys;
  return lookup;
}

// An index that parses but lists no platforms is an error here, so the lookup in resolveLatest
// starts with at least one entry.
Result<util::LatestInfo> fetchBundleLatest(net::HTTPClient& client, const std::string& base, const Context& ctx) {
  Result<std::string> body = fetchBody(client, base + "latest.json", ctx);
  if (!body.ok()) return body.error();
  Result<util::LatestInfo> latest = util::parseLatestInfo(*body);
  if (!latest.ok()) return errorf("failed to parse response: %w", latest.error());
  if (latest->Platforms.empty()) return newError("launcher-bundle latest.json is missing platforms");
  return latest;
}

// Nothing is kept between calls, so two requests for "latest" can name different releases if the
// host's index changes between them.
Result<util::LatestVersion> resolveLatest(net::HTTPClient& client, const std::string& base, const Context& ctx) {
  Result<util::LatestInfo> latest = fetchBundleLatest(client, base, ctx);
  if (!latest.ok()) return errorf("failed to fetch launcher-bundle latest: %w", latest.error());
  return util::resolveLatestVersionAndMetaPath(&*latest, kBundlePlatform, kBundleArch, bundleLookup());
}

// The label an explicit version goes by in the not-found message; empty
// for latest and dev.
std::string explicitVersionLabel(const std::string& version) {
  std::string v = normalizeBundleVersion(version);
  if (isLatestVersion(v) || isDevVersion(v)) return "";
  std::string metaPath = normalizeBundleMetaPath(v, kBundlePlatform, kBundleArch);
  // The label is the first segment of the meta path; the normalised version stands in when no path
  // can be built from it.
  std::string label = metaPath.empty() ? "" : firstSegment(metaPath);
  return label.empty() ? v : label;
}

// Takes slashes off both ends and leaves inner ones: "/a/b//" gives "a/b", and a text of slashes
// alone gives an empty string.
std::string trimSlashes(const std::string& text) {
  std::string_view v = text;
  while (v.starts_with("/")) v.remove_prefix(1);
  while (v.ends_with("/")) v.remove_suffix(1);
  return std::string(v);
}

// Whether the file at path, an entry of the folder open at folderFd,
// matches entry's digests. A link is not followed, and a file that someone
// else could change (a hard link to a file of theirs) matches nothing.
Result<bool> entryMatches(int folderFd, const std::string& path, const FileInfo& entry) {
  struct stat info {};
  // The base name is looked up in the open folder instead of walking the whole path again, so the
  // file read is the one in the folder that was checked.
  Result<UniqueFd> fd = openRegularFileAt(folderFd, path::base(path), path, O_RDONLY | O_NOFOLLOW, info);
  if (!fd.ok()) return fd.error();
  // This is a plain false, not an error: for a cached copy it leads to a new download, for a new
  // download to the mismatch message.
  if (!whyOthersCanChange(info, path).empty()) return false;
  // The digests are computed through the descriptor examined above, so the file checked and the
  // file hashed are the same one.
  return checkResourceHash(fd->get(), path, entry.md5, entry.sha256);
}

}  // namespace

Manager::Manager(std::string bundleBaseURL, std::string cacheRoot, std::shared_ptr<net::HTTPClient> httpClient,
                 Context context)
    : launcherBundleBaseURL_(std::move(bundleBaseURL)),
      cacheDir_(std::move(cacheRoot)),
      httpClient_(std::move(httpClient)),
      context_(std::move(context)) {}

// Only the latest case asks the host. An explicit version is returned without a check that it
// exists, so a wrong one shows up later, in getLauncher or getUpdater.
Result<std::string> Manager::resolvePackerVersion(const std::string& version) {
  std::string v = normalizeBundleVersion(version);
  if (isLatestVersion(v)) return resolveLatestPlatformVersion();
  if (isDevVersion(v)) return std::string("dev");
  return v;
}

// The local name is fixed, so the cached file is Launcher.exe whatever the metadata's path calls
// it. The selector picks the metadata entry, and the kind names it in messages and in the local
// lookup.
Result<std::string> Manager::getLauncher(const std::string& version) {
  Result<std::string> path = getBundleResource(version, "Launcher.exe", selectLauncher, "launcher");
  if (!path.ok()) return errorf("failed to get launcher: %w", path.error());
  return path;
}

Result<std::string> Manager::getUpdater(const std::string& version) {
  Result<std::string> path = getBundleResource(version, "updater.exe", selectUpdater, "updater");
  if (!path.ok()) return errorf("failed to get updater: %w", path.error());
  return path;
}

Result<std::string> Manager::resolveLatestPlatformVersion() {
  Result<util::LatestVersion> latest = resolveLatest(*httpClient_, launcherBundleBaseURL_, context_);
  if (!latest.ok()) return latest.error();
  // The lookup can succeed with an empty version, which callers could not use as one, so it
  // becomes an error here.
  if (latest->Version.empty()) {
    return errorf("platform %s/%s has no available version info", kBundlePlatform, kBundleArch);
  }
  return latest->Version;
}

// The path is first built from the version alone, which needs no request. Only when that yields
// nothing is the index fetched and its meta_path used.
Result<std::string> Manager::resolveBundleMetaPath(const std::string& version) {
  std::string metaPath = normalizeBundleMetaPath(version, kBundlePlatform, kBundleArch);
  if (!metaPath.empty()) return metaPath;
  Result<util::LatestVersion> latest = resolveLatest(*httpClient_, launcherBundleBaseURL_, context_);
  if (!latest.ok()) return latest.error();
  if (latest->MetaPath.empty()) return errorf("platform %s/%s is missing meta_path", kBundlePlatform, kBundleArch);
  return latest->MetaPath;
}

Result<BundleMeta> Manager::getBundleMeta(const std::string& metaPath) {
  // The trimmed path is the key of the map, so "/a/meta.json" and "a/meta.json" share one entry.
  std::string key = trimSlashes(trim(metaPath));
  if (key.empty()) return newError("launcher-bundle meta path is empty");
  {
    // The lock covers the map and not the request, so a slow host does not hold up other threads.
    // Two threads that miss the same key both fetch it, and the later one overwrites the entry. A
    // hit is copied out while the lock is still held.
    std::lock_guard lock(mu_);
    if (auto it = cachedBundleMetaPath_.find(key); it != cachedBundleMetaPath_.end()) return it->second;
  }
  // Failures are returned without being stored, so the next call for this key asks the host again.
  Result<std::string> body = fetchBody(*httpClient_, joinURL(launcherBundleBaseURL_, key), context_);
  if (!body.ok()) return body.error();
  Result<BundleMeta> meta = parseBundleMeta(*body);
  if (!meta.ok()) return errorf("failed to parse response: %w", meta.error());
  // Filled in before the metadata is stored, so a cached copy carries it too; getBundleResource
  // names the cache folder after it.
  if (isBlank(meta->version)) meta->version = util::extractVersionFromMetaPath(key);
  std::lock_guard lock(mu_);
  cachedBundleMetaPath_[key] = *meta;
  return meta;
}

Result<std::string> Manager::getBundleResource(const std::string& version, const std::string& localName,
                                               BundleSelector selector, const std::string& kind) {
  // Dev is decided before the host is asked for anything, so no metadata is fetched for it.
  if (isDevVersion(normalizeBundleVersion(version))) {
    return resolveLocalBundleResource(cacheDir_, version, localName, kind, selector);
  }
  Result<std::string> metaPath = resolveBundleMetaPath(version);
  if (!metaPath.ok()) return metaPath.error();
  Result<BundleMeta> meta = getBundleMeta(*metaPath);
  if (!meta.ok()) {
    std::string label = explicitVersionLabel(version);
    // Only a 404 for a version the caller named becomes the short not-found message. For latest
    // the label is empty, so the full error is kept.
    if (!label.empty() && httpStatusCode(meta.error()) == 404) {
      return errorf("packer version %q not found for %s/%s", label, kBundlePlatform, kBundleArch);
    }
    return errorf("failed to fetch launcher-bundle meta: %w", meta.error());
  }
  // The reference may point into meta, so meta has to stay alive and unchanged until getResource
  // returns.
  const std::optional<FileInfo>& entry = selector(*meta);
  if (!entry) return errorf("launcher-bundle meta is missing %s info", kind);
  if (isBlank(entry->path)) return errorf("launcher-bundle meta: %s.path is empty", kind);

  std::string key = trimSlashes(trim(*metaPath));
  std::string folder = metaPathFolder(key);
  // The entry's path is relative to the folder of the meta file: with the folder "a/b", files are
  // fetched from below the base URL plus "a/b/". An empty folder or "." means the base URL itself,
  // which already ends in a slash.
  std::string fileBase =
      folder.empty() || folder == "." ? launcherBundleBaseURL_ : joinURL(launcherBundleBaseURL_, folder + "/");
  // The folder is the metadata's version, else the first segment of the meta path, else "latest".
  // Two releases that gave the same name here would share one cached file, and the digests would
  // then decide whether it is downloaded again.
  std::string versionFolder = trim(meta->version);
  if (versionFolder.empty()) versionFolder = firstSegment(key);
  if (versionFolder.empty()) versionFolder = "latest";
  // The name comes from the host and becomes one folder level of the cache.
  if (!path::isPlainName(versionFolder)) {
    return errorf("launcher-bundle version %q is not a plain folder name", versionFolder);
  }
  return getResource(bundleVersionDir(cacheDir_, versionFolder), fileBase, localName, *entry);
}

Result<std::string> Manager::getResource(const std::string& folder, const std::string& fileBase,
                                         const std::string& localName, const FileInfo& entry) {
  // The tool's own folder, when this makes it, is for this user alone; the
  // cache below it is not secret.
  if (Error err = makeDirs(cacheDir_, 0700)) return errorf("failed to create cache directory: %w", err);
  // A separate step after the cache root: if this call had to make the root as a parent, the root
  // would get 0755 instead of 0700.
  if (Error err = makeDirs(folder, 0755)) return errorf("failed to create cache directory: %w", err);
  // What is cached goes into every package built with it: a folder someone
  // else could change is not used, and its files are looked at through the
  // folder checked, so nothing swapped in meanwhile is taken.
  Result<UniqueFd> checked = openTrustedFolder(cacheDir_, folder);
  if (!checked.ok()) return checked.error();
  // The descriptor belongs to checked, which has to stay in scope for as long as folderFd is used.
  int folderFd = checked->get();
  std::string local = path::join(folder, localName);
  // A missing, unreadable or mismatching cached file is not reported; each of these simply leads
  // to the download below.
  if (Result<bool> cached = entryMatches(folderFd, local, entry); cached.ok() && *cached) return local;
  // The temporary file has to lie in the checked folder itself, because entryMatches looks up its
  // base name there.
  Result<AtomicFile> temp =
      downloadToTemporary(*httpClient_, joinURL(fileBase, entry.path), local, entry.size, context_);
  if (!temp.ok()) return errorf("failed to download %s: %w", localName, temp.error());
  // Verified before it replaces anything; a file that fails is removed, and
  // so is a stale cached copy that failed the same check.
  Result<bool> matches = entryMatches(folderFd, temp->tempPath(), entry);
  if (!matches.ok() || !*matches) {
    // A digest that could not be computed says nothing about the cached copy, so that copy stays.
    // Only a real mismatch goes on to unlink it, and since there may be no such file the result is
    // not looked at.
    if (!matches.ok()) return errorf("failed to compute %s checksum: %w", localName, matches.error());
    ::unlinkat(folderFd, localName.c_str(), 0);
    return errorf("%s checksum mismatch", localName);
  }
  // Until this succeeds, local still names whatever was there before, so its path is returned only
  // after the rename.
  if (Error err = temp->commit()) {
    return errorf("failed to download %s: %w", localName, errorf("failed to rename file: %w", err));
  }
  return local;
}

std::shared_ptr<Manager> newManager(const std::string& storageRoot, std::chrono::seconds stallLimit,
                                    const Context& context) {
  net::CurlClientOptions options;
  options.timeout = kRequestLimit;
  options.stallLimit = stallLimit;
  // launcherBundleBaseURL is here the free function that derives the bundle's base URL from the
  // storage root, not the member of the same name.
  return std::make_shared<Manager>(launcherBundleBaseURL(storageRoot), cacheRoot(), net::newCurlClient(options),
                                   context);
}

}  // namespace qh::resource
