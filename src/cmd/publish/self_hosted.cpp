/*
 * Turns one build request into a published release on the user's own hosting.
 * publishSelfHostedRelease drives the work: it adds the feed to the request, builds, places the
 * feed among the artifacts, and has buildLocalPublishArtifacts turn the paths into one checked
 * list. That list ends with the feed, and withFeedApart relies on this to split it off for GitHub
 * and S3, while the generic command gets the list whole. The two check functions work from the
 * configuration alone and need no build.
 */
#include "cmd/publish/self_hosted.h"

#include <sys/stat.h>

#include "base/defer.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/time.h"
#include "cmd/app.h"
#include "cmd/project_build.h"
#include "cmd/publish/feed_name.h"
#include "config/project_defaults.h"
#include "net/curl_client.h"
#include "packer/outputs/output_record.h"
#include "provider/generic.h"
#include "provider/github.h"
#include "provider/s3.h"

namespace qh::cmd::publish {
namespace {

// A blank path is skipped and counts as success, so a build without an update package simply gives
// a shorter list. A path that is set must exist and must not be a directory.
Error addFileArtifact(std::vector<provider::LocalPublishArtifact>& list, const std::string& raw) {
  std::string file = trim(raw);
  if (file.empty()) return Error();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return pathError("stat", file, errno);
  // stat follows links, so a link to a directory is refused as well.
  if (S_ISDIR(st.st_mode)) return errorf("publish artifact must be a file, got directory: %s", file);
  std::string name = path::base(file);
  list.push_back({file, name, provider::detectPublishArtifactContentType(name)});
  return Error();
}

// The artifacts with the feed, which buildLocalPublishArtifacts puts last,
// taken apart from them: the providers that store the feed last take it so.
struct ArtifactsAndFeed {
  std::vector<provider::LocalPublishArtifact> files;
  // Unset when no feed was generated.
  std::optional<provider::LocalPublishArtifact> feed;
};

ArtifactsAndFeed withFeedApart(std::vector<provider::LocalPublishArtifact> list,
                               const std::optional<GeneratedLatestYAML>& feed) {
  ArtifactsAndFeed split{std::move(list), std::nullopt};
  // Must stay the same test as in buildLocalPublishArtifacts. If the two differed, the last
  // package file would be taken for the feed, or the feed would stay among the files. When it
  // holds, the list has at least the feed, so back() is valid.
  if (feed && !isBlank(feed->Path)) {
    split.feed = std::move(split.files.back());
    split.files.pop_back();
  }
  return split;
}

}  // namespace

Error validateSelfHostedPublishConfigForPublish(const config::ResolvedConfig& config) {
  if (trim(config.Publish.Provider) == "generic" && isBlank(config.Publish.Generic.Command)) {
    return newError("publish.generic.command is required when using 'quillhaven publish' with provider=generic");
  }
  // The name itself is dropped; it is resolved here only for the error it may give.
  if (auto feedName = resolveFeedFileName(config); !feedName.ok()) return feedName.error();
  return Error();
}

// The values read are dropped and only the error is kept; a provider other than github and s3 has
// nothing to check here.
Error checkSelfHostedPublishCredentials(const config::ResolvedConfig& config) {
  std::string provider = config::normalizePublishProvider(trim(config.Publish.Provider));
  if (provider == "github") return provider::readGitHubToken(config.Publish.GitHub).error();
  if (provider == "s3") return provider::readS3Credentials(config.Publish.S3).error();
  return Error();
}

Result<std::vector<provider::LocalPublishArtifact>> buildLocalPublishArtifacts(
    const packer::BuildResult& result, const std::optional<GeneratedLatestYAML>& feed) {
  std::vector<provider::LocalPublishArtifact> list;
  for (const std::string* file : {&result.SetupPath, &result.UpdatePath, &result.ManifestPath}) {
    if (Error err = addFileArtifact(list, *file)) return err;
  }
  if (feed && !isBlank(feed->Path)) {
    std::string file = trim(feed->Path);
    // A blank Name falls back to the file's own: the path "out/latest.yml" is published as
    // "latest.yml".
    std::string name = isBlank(feed->Name) ? path::base(file) : trim(feed->Name);
    list.push_back({file, name, "text/yaml; charset=utf-8"});
  }
  if (list.empty()) return newError("no artifacts to publish");
  return list;
}

Result<PublishExecutionResult> publishSelfHostedRelease(App& app, const Context& ctx, util::Output* out,
                                                        packer::BuildConfig& build, const std::string& description) {
  config::ResolvedConfig& config = build.Config;
  const std::string version = build.Version;
  const std::string outputDir = build.OutputDir;
  std::optional<GeneratedLatestYAML> feed;
  // Comes before buildProject because it works on the request that the build takes; config is a
  // reference into that same request, not a copy.
  addLatestYAMLToBuild(build, config, version, feed);
  auto built = buildProject(app, ctx, build);
  if (!built.ok()) return errorf("build failed: %w", built.error());
  packer::BuildResult artifacts = *built;
  // Holds artifacts by reference, so the cleanup sees the state that placeLatestYAML leaves, and
  // it runs on the error returns below too.
  Defer removeTemp([&artifacts] { artifacts.cleanup(); });
  placeLatestYAML(feed, artifacts);

  auto list = buildLocalPublishArtifacts(artifacts, feed);
  if (!list.ok()) return list.error();
  app.reached("publish: built");

  PublishExecutionResult result;
  result.Provider = trim(config.Publish.Provider);
  result.VersionName = version;
  result.FeedURL = config::resolvePublishLatestURL(config);

  // Uploads carry no limit of their own; the context ends them.
  auto http = net::newCurlClient({.stallLimit = app.networkLimits().stall});
  if (result.Provider == "github") {
    // The feed goes last and names the files as GitHub stored them.
    ArtifactsAndFeed split = withFeedApart(*list, feed);
    provider::GitHubFeedWriter writeFeed;
    if (split.feed) {
      // Called with the names GitHub stored, which are known only once files are uploaded. It
      // captures locals by reference and so must not be kept beyond the publishToGitHub call.
      writeFeed = [&](const provider::GitHubStoredNames& names) -> Result<provider::LocalPublishArtifact> {
        if (Error err = renameLatestYAMLFiles(config, *feed, names)) return err;
        // Recorded after the rewrite, so the record is made from the feed in its final form.
        if (Error err = packer::outputs::recordOutputs(outputDir, {feed->Path})) return err;
        // The artifact holds path, name and content type but no contents, so it still fits the
        // rewritten file.
        return *split.feed;
      };
    }
    auto url = provider::publishToGitHub(ctx, *http, out, config, version, description, split.files,
                                         provider::GitHubAccess{app.addresses().githubAPIBase}, writeFeed);
    if (!url.ok()) return url.error();
    result.ReleaseURL = *url;
  } else if (result.Provider == "generic") {
    // The command gets the feed twice, as the last list entry and as this path, which is empty
    // without a feed.
    std::string feedPath = feed ? feed->Path : "";
    if (Error err = provider::runGenericPublishCommand(ctx, out, config, version, description, feedPath, *list)) {
      return err;
    }
  } else if (result.Provider == "s3") {
    // The feed goes last, and in place of an old one naming what this
    // upload replaces.
    ArtifactsAndFeed split = withFeedApart(*list, feed);
    if (Error err = provider::publishToS3(ctx, *http, out, config.Publish.S3, split.files, split.feed)) return err;
  } else {
    return errorf("unsupported self-hosted publish provider %q", result.Provider);
  }
  return result;
}

}  // namespace qh::cmd::publish
