#pragma once
// Publishing to a GitHub release: find the release of the version's tag,
// or create it as a draft; upload every artifact under a temporary name and,
// once all are up, give each its own name in place of the release's asset
// of that name; then the feed, written from the names GitHub stored; then
// make a draft public, and return the release's web address. An interrupted
// run leaves a draft no one sees, or the earlier assets in place. The token comes from the environment variable the
// project names and is sent only to the API and to an upload address on the API's own host (or uploads.<domain> beside
// api.<domain>).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/project_resolved.h"
#include "net/http_client.h"
#include "net/proxy.h"
#include "provider/artifact.h"
#include "util/output.h"

namespace qh::provider {

struct GitHubReleaseAsset {
  int64_t id = 0;
  std::string name;
};

struct GitHubRelease {
  int64_t id = 0;
  bool draft = false;
  std::string html_url;
  std::string upload_url;
  std::vector<GitHubReleaseAsset> assets;
};

struct GitHubAccess {
  std::string apiBase;                   // the REST API, the run's ServiceAddresses::githubAPIBase
  net::EnvLookup env = net::processEnv;  // where the token variable is read
};

// The token from the variable the settings name; a missing one fails with
// "missing environment variable: <name>".
Result<std::string> readGitHubToken(const config::ResolvedPublishGitHubConfig& settings,
                                    const net::EnvLookup& env = net::processEnv);

// The names GitHub stored the artifacts under, by artifact name (GitHub
// replaces blanks and other characters: "My App.zip" is kept as "My.App.zip").
using GitHubStoredNames = std::map<std::string, std::string>;
// Writes the feed from the stored names and returns it, to be uploaded after
// the artifacts.
using GitHubFeedWriter = std::function<Result<LocalPublishArtifact>(const GitHubStoredNames&)>;

// Uploads the artifacts in list order and then the feed when writeFeed is
// given, each under an upload name; then removes the old feed, puts the
// artifacts in place and the feed last. Stops at the first failure, leaving
// on GitHub whatever was done before it. Without an output nothing is shown.
Result<std::string> publishToGitHub(const Context& ctx, net::HTTPClient& http, util::Output* output,
                                    const config::ResolvedConfig& config, const std::string& version,
                                    const std::string& description, const std::vector<LocalPublishArtifact>& artifacts,
                                    const GitHubAccess& access, const GitHubFeedWriter& writeFeed = {});

// "${version}" in the template, or "v<version>" without one.
std::string renderGitHubReleaseTag(std::string_view tagTemplate, std::string_view version);
// "${version}", "${productName}" and "${name}" in the template, or
// "<product name> <version>", "<package name> <version>", "<version>".
std::string renderGitHubReleaseName(std::string_view nameTemplate, const config::ResolvedConfig& config,
                                    std::string_view version);

// The release's upload address without its "{...}" template part, with
// the name as the query.
std::string githubAssetUploadURL(std::string_view uploadURL, std::string_view name);

// Whether the release's upload address may receive the token: the API's own
// host, or uploads.<domain> when the API host is api.<domain>, by the API
// base's scheme (https, or http on the API's own host only). The error
// names the address's host.
Error checkGitHubUploadURL(std::string_view apiBase, std::string_view uploadURL);

Result<GitHubRelease> decodeGitHubRelease(std::string_view body);
Result<GitHubReleaseAsset> decodeGitHubAsset(std::string_view body);

// "github request failed: <status line>: <first 8 KiB of the body, trimmed>",
// the last part left out when blank.
Error decodeGitHubError(const net::Response& response);

}  // namespace qh::provider
