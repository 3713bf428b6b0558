#pragma once
// The tool's release area on the static resource host: choosing a release
// (latest.json, then meta.json with its fallbacks), and downloading release
// files verified by MD5. Every request goes through the retrying client
// and ends by its own time limit or when the host's context is cancelled
// (Ctrl+C).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "net/curl_client.h"
#include "net/http_client.h"
#include "net/retrying_client.h"
#include "selfupdate/release_meta.h"
#include "util/output.h"
#include "util/release_index.h"

namespace qh::selfupdate {

struct CLIRelease {
  std::string Version;  // as requested, or from the release index
  CLIMeta Meta;
  CLIFileInfo Executable;  // the selected executable, normalised
};

struct ReleaseHostOptions {
  std::string resourceBase;  // the static resource host
  // Sends each attempt; empty gives a libcurl client with a 300 s limit per
  // attempt and stallLimit.
  std::shared_ptr<net::HTTPClient> client;
  std::chrono::seconds stallLimit = net::kDefaultStallLimit;
  net::WaitFunc wait = net::waitOrDone;  // between attempts
  util::Output* out = nullptr;           // progress lines; none when empty
  Context context;                       // cancels every request and wait
};

class ReleaseHost {
 public:
  explicit ReleaseHost(ReleaseHostOptions options);
  // Downloads over libcurl with real waits between attempts.
  ReleaseHost(const std::string& resourceBase, util::Output* out, std::chrono::seconds stallLimit,
              const Context& context);

  // The resource host followed by "/quillhaven-cli/".
  const std::string& releaseArea() const { return releaseArea_; }

  // The release of requestedVersion (used as given, the index is not read),
  // or of the index's latest version; progressMessage is printed before
  // the index is fetched.
  Result<CLIRelease> resolveCLIRelease(const std::string& requestedVersion, std::string_view progressMessage);
  Result<util::LatestInfo> fetchCLILatest();
  // The candidates platform/arch, the index's path, platform, oldest layout,
  // each fetched once, in that order; the first that reads is the answer.
  Result<CLIMeta> fetchCLIMetaWithFallback(std::string_view version, std::string_view platform, std::string_view arch,
                                           std::string_view indexMetaPath);
  Result<CLIMeta> fetchCLIMeta(std::string_view metaPath);

  std::string buildCLIAssetURL(std::string_view version, std::string_view path) const;

  // Downloads url to a new temporary file beside destination (with exactly
  // mode), checks its MD5 against expectedMD5 (exact text), and only then
  // renames it over destination. Any failure removes the temporary file and
  // leaves destination as it was; a download that brings more than
  // announcedSize fails as it passes it (see net::limitDownload).
  // check, when given, is asked about the verified download before it
  // replaces anything.
  Error downloadFileWithProgress(const std::string& url, const std::string& destination, const std::string& expectedMD5,
                                 int64_t announcedSize, mode_t mode,
                                 const std::function<Error(const std::string&)>& check = nullptr);

  // Downloads the release's resource archive to a private temporary file
  // and replaces resourceDir with its content, whole or not at all (see
  // replaceResources).
  Error downloadAndExtractResource(std::string_view version, const CLIMeta* meta, const std::string& resourceDir);

 private:
  Result<net::Response> get(const std::string& url, std::function<Error(std::string_view)> onBody = {});
  Result<AtomicFile> downloadTo(const std::string& url, const std::string& destination, int64_t announcedSize,
                                mode_t mode);
  void print(const std::string& line);

  std::string releaseArea_;
  net::RetryableClient client_;
  util::Output* out_;
  Context context_;
};

}  // namespace qh::selfupdate
