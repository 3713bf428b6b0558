/*
 * Picks a release of the tool from the host's index and metadata and brings its files to disk.
 * resolveCLIRelease settles version, metadata and executable; buildCLIAssetURL and
 * downloadFileWithProgress then fetch what the metadata names. All requests pass through get, so
 * they share one retrying client and one context, and any status but 200 is an error. A download
 * stays in a temporary file until its MD5 and the caller's check have passed.
 */
#include "selfupdate/release_host.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/temp_files.h"
#include "base/visible_text.h"
#include "net/curl_client.h"
#include "net/download_limit.h"
#include "selfupdate/build_target.h"
#include "selfupdate/release_paths.h"
#include "selfupdate/resource_swap.h"
#include "util/files.h"

namespace qh::selfupdate {
namespace {

constexpr auto kAttemptLimit = std::chrono::seconds(300);

net::RetryConfig downloadRetries() { return {3, std::chrono::seconds(1), std::chrono::seconds(30), 2.0}; }

// Trailing slashes go first so that exactly one joins the parts: "base//" gives
// "base/quillhaven-cli/". The result ends in a slash because paths are appended to it directly.
std::string releaseAreaOf(std::string_view resourceBase) {
  std::string base = trim(resourceBase);
  while (base.ends_with("/")) base.pop_back();
  return base + "/quillhaven-cli/";
}

net::RetryOptions retryOptions(ReleaseHostOptions& options) {
  net::RetryOptions retry;
  retry.client = options.client ? options.client
                                : net::newCurlClient({.timeout = kAttemptLimit, .stallLimit = options.stallLimit});
  retry.retryConfig = downloadRetries();
  // The option defaults to waitOrDone, but a caller can still set it to an empty function; the
  // retrying client gets a callable one either way.
  retry.wait = options.wait ? options.wait : net::waitOrDone;
  return retry;
}

}  // namespace

// The output is kept as a bare pointer, so it has to outlive this host.
ReleaseHost::ReleaseHost(ReleaseHostOptions options)
    : releaseArea_(releaseAreaOf(options.resourceBase)),
      client_(retryOptions(options)),
      out_(options.out),
      context_(options.context) {}

// Delegates with client left empty, which makes retryOptions create the libcurl one, and with wait
// at its default.
ReleaseHost::ReleaseHost(const std::string& resourceBase, util::Output* out, std::chrono::seconds stallLimit,
                         const Context& context)
    : ReleaseHost([&] {
        ReleaseHostOptions options;
        options.resourceBase = resourceBase;
        options.out = out;
        options.stallLimit = stallLimit;
        options.context = context;
        return options;
      }()) {}

void ReleaseHost::print(const std::string& line) {
  if (out_) out_->info(line);
}

Result<net::Response> ReleaseHost::get(const std::string& url, std::function<Error(std::string_view)> onBody) {
  net::Request request;
  request.url = url;
  request.context = context_;
  request.onBody = std::move(onBody);
  Result<net::Response> response = client_.send(request);
  if (!response.ok()) return errorf("request failed: %w", response.error());
  // Exactly 200 counts as success, so a 206 with part of a file is refused just like a 404.
  if (response->status != 200) return errorf("server returned error: HTTP %d", response->status);
  return response;
}

Result<util::LatestInfo> ReleaseHost::fetchCLILatest() {
  Result<net::Response> response = get(releaseArea_ + "latest.json");
  if (!response.ok()) return response.error();
  Result<util::LatestInfo> latest = util::parseLatestInfo(response->body);
  if (!latest.ok()) return errorf("failed to decode response: %w", latest.error());
  return latest;
}

Result<CLIMeta> ReleaseHost::fetchCLIMeta(std::string_view metaPath) {
  std::string path = util::normalizeRelativePath(metaPath);
  // Checked after normalising, so a path that comes down to nothing is refused here and does not
  // turn into a request for the release area itself.
  if (path.empty()) return newError("meta path is empty");
  Result<net::Response> response = get(releaseArea_ + path);
  if (!response.ok()) return response.error();
  Result<CLIMeta> meta = parseCLIMeta(response->body);
  if (!meta.ok()) return errorf("failed to decode response: %w", meta.error());
  return meta;
}

Result<CLIMeta> ReleaseHost::fetchCLIMetaWithFallback(std::string_view version, std::string_view platform,
                                                      std::string_view arch, std::string_view indexMetaPath) {
  std::vector<std::string> candidates;
  for (const std::string& candidate : {buildPlatformArchMetaPath(version, platform, arch), std::string(indexMetaPath),
                                       buildPlatformMetaPath(version, platform), buildLegacyMetaPath(version)}) {
    std::string path = util::normalizeRelativePath(candidate);
    // Duplicates are compared in normalised form and the first one keeps its place: if the index
    // names the same path as the built platform/arch one, four candidates become three requests.
    if (path.empty() || std::find(candidates.begin(), candidates.end(), path) != candidates.end()) continue;
    candidates.push_back(path);
  }
  if (candidates.empty()) return newError("unable to determine meta.json path");
  Error last;
  for (const std::string& candidate : candidates) {
    // Any failure moves on to the next candidate, not only a 404, so metadata that cannot be
    // decoded does not end the search.
    Result<CLIMeta> meta = fetchCLIMeta(candidate);
    if (meta.ok()) return meta;
    last = errorf("%s: %w", visibleText(candidate), meta.error());
  }
  // The message lists all the paths tried but only the last cause. Paths may come from the index,
  // so they are shown through visibleText, while the requests use them as they are.
  std::vector<std::string> shown;
  for (const std::string& candidate : candidates) shown.push_back(visibleText(candidate));
  return errorf("failed to read meta.json. tried %v, last error: %w", shown, last);
}

Result<CLIRelease> ReleaseHost::resolveCLIRelease(const std::string& requestedVersion,
                                                  std::string_view progressMessage) {
  Result<std::string> platform = cliPlatform();
  if (!platform.ok()) return platform.error();
  std::string arch = cliArch();
  std::string version = requestedVersion;
  // Stays empty for a requested version, so the candidates are then only the paths built from that
  // version.
  std::string indexMetaPath;
  if (version.empty()) {
    if (!progressMessage.empty()) print(std::string(progressMessage));
    Result<util::LatestInfo> latest = fetchCLILatest();
    if (!latest.ok()) return errorf("failed to fetch latest version: %w", latest.error());
    Result<util::LatestVersion> resolved = resolveLatestVersionAndMetaPath(*latest, *platform, arch);
    if (!resolved.ok()) return errorf("failed to resolve latest version: %w", resolved.error());
    version = resolved->Version;
    indexMetaPath = resolved->MetaPath;
  }
  Result<CLIMeta> meta = fetchCLIMetaWithFallback(version, *platform, arch, indexMetaPath);
  if (!meta.ok()) return errorf("failed to fetch version metadata: %w", meta.error());
  Result<CLIFileInfo> executable = selectCLIExecutable(&*meta, *platform, arch);
  if (!executable.ok()) return errorf("failed to select executable: %w", executable.error());
  return CLIRelease{version, std::move(*meta), std::move(*executable)};
}

// Metadata may name a file by absolute URL, which is used unchanged; any other path goes below the
// release area.
std::string ReleaseHost::buildCLIAssetURL(std::string_view version, std::string_view path) const {
  std::string asset = resolveCLIAssetPath(version, path);
  return isAbsoluteURL(asset) ? asset : releaseArea_ + asset;
}

Result<AtomicFile> ReleaseHost::downloadTo(const std::string& url, const std::string& destination,
                                           int64_t announcedSize, mode_t mode) {
  // Made on the first byte of the body, so a failed request leaves nothing.
  std::optional<AtomicFile> file;
  auto ensureFile = [&]() -> Error {
    if (file) return Error();
    Result<AtomicFile> created = AtomicFile::create(destination, mode);
    if (!created.ok()) return errorf("failed to create temp file: %w", created.error());
    file.emplace(std::move(*created));
    return Error();
  };
  // Remembers the callback's own error outside the request. It is looked at before the response,
  // so a failed write is reported as such and not as the failed request it leads to.
  Error writeError;
  auto write = [&](std::string_view chunk) {
    writeError = ensureFile();
    if (!writeError) {
      if (Error err = file->write(chunk)) writeError = errorf("failed to write file: %w", err);
    }
    return writeError;
  };
  Result<net::Response> response = get(url, net::limitDownload(announcedSize, write));
  if (writeError) return writeError;
  if (!response.ok()) return response.error();
  // An empty body may never reach write, so the file is made here if need be; without this the
  // dereference below could find no file.
  if (Error err = ensureFile()) return err;
  return std::move(*file);
}

Error ReleaseHost::downloadFileWithProgress(const std::string& url, const std::string& destination,
                                            const std::string& expectedMD5, int64_t announcedSize, mode_t mode,
                                            const std::function<Error(const std::string&)>& check) {
  Result<AtomicFile> file = downloadTo(url, destination, announcedSize, mode);
  if (!file.ok()) return file.error();
  // The digest is taken from the temporary file as read back from disk, so it covers what was
  // really stored and not just what arrived.
  Result<std::string> actual = util::calculateMD5(file->tempPath());
  if (!actual.ok()) return errorf("failed to calculate MD5: %w", actual.error());
  if (*actual != expectedMD5) return errorf("MD5 mismatch: expected %s, got %s", visibleText(expectedMD5), *actual);
  if (check) {
    if (Error err = check(file->tempPath())) return err;
  }
  if (Error err = file->commit()) return errorf("failed to move file: %w", err);
  return Error();
}

Error ReleaseHost::downloadAndExtractResource(std::string_view version, const CLIMeta* meta,
                                              const std::string& resourceDir) {
  // A null meta and metadata without a resource entry get the same error, before anything is
  // printed or created.
  if (!meta || !meta->Resource) return newError("meta.json missing resource field");
  print("Downloading resource.zip...");
  auto temp = makeTempFile("", "quillhaven-resource-*.zip");
  if (!temp.ok()) return errorf("failed to download resource.zip: %w", temp.error());
  std::string archive = temp->first;
  // Only the name is needed from here on: downloadFileWithProgress writes a temporary file of its
  // own and renames it over this one, so the first descriptor is closed.
  temp->second.reset();
  // Set up before the download so that the archive is removed on every return below, success
  // included.
  RemoveAllOnExit removeArchive(archive);
  std::string url = buildCLIAssetURL(version, meta->Resource->Path);
  // The rename puts a new file in place of the one makeTempFile made, so the private mode 0600 has
  // to be asked for again.
  if (Error err = downloadFileWithProgress(url, archive, meta->Resource->MD5, meta->Resource->Size, 0600)) {
    return errorf("failed to download resource.zip: %w", err);
  }
  print("Extracting resource.zip...");
  // resourceDir is first touched here, after the archive has passed its MD5 check, so a failed
  // download leaves the installed resources alone.
  if (Error err = replaceResources(archive, resourceDir)) return errorf("failed to extract resource.zip: %w", err);
  print("Resource installed");
  return Error();
}

}  // namespace qh::selfupdate
