/*
 * Publishes artifacts to a release over GitHub's REST API in two phases: everything is first
 * uploaded under prefixed names, then each upload is renamed into the place of the asset it
 * replaces. publishToGitHub sets the order, GitHubRepository makes the calls, and the decode
 * functions turn replies into values or errors. The steps share one GitHubRelease, whose asset
 * list is edited along with each deletion and rename, so a later step matches against what the
 * release holds by then. The upload address comes from a reply, so it is checked before an upload
 * carries the token there.
 */
#include "provider/github.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "net/url.h"
#include "net/url_escape.h"
#include "provider/file_upload.h"
#include "provider/status_text.h"

namespace qh::provider {
namespace {

constexpr size_t kErrorBodyLimit = 8192;
// An artifact is uploaded under this prefix and its own name until every
// file of the run is up. GitHub rewrites the name after the prefix as it
// would the name alone, so the rest of what it stored is the name the
// artifact will have.
constexpr std::string_view kUploadPrefix = "quillhaven-upload-";

// Content-Type is not set here because it differs by call: the JSON requests and the uploads each
// add their own.
void setGitHubHeaders(net::Request& request, const std::string& token) {
  request.headers.set("Accept", "application/vnd.github+json");
  request.headers.set("Authorization", "Bearer " + token);
  request.headers.set("X-GitHub-Api-Version", "2022-11-28");
  request.headers.set("User-Agent", "quillhaven-cli");
}

// The REST API of one repository, with one token.
class GitHubRepository {
 public:
  // The client is held by reference and must outlive this object; the context and the token are
  // kept as members.
  GitHubRepository(const Context& ctx, net::HTTPClient& http, const GitHubAccess& access,
                   const config::ResolvedPublishGitHubConfig& settings, std::string token)
      : ctx_(ctx), http_(http), token_(std::move(token)) {
    // Trailing slashes go first, so a base written with or without one gives a single slash before
    // "repos". Owner and repository are trimmed and escaped as one path segment each.
    std::string base = trim(access.apiBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    repoURL_ = base + "/repos/" + net::escapePathSegment(trim(settings.Owner)) + "/" +
               net::escapePathSegment(trim(settings.Repo));
  }

  // The release of the tag, or a new draft.
  Result<GitHubRelease> ensureRelease(const std::string& tag, const std::string& name, const std::string& body) {
    Result<net::Response> found = send(request("GET", repoURL_ + "/releases/tags/" + net::escapePathSegment(tag)));
    if (!found.ok()) return found.error();
    if (isSuccessStatus(found->status)) return decodeGitHubRelease(found->body);
    // Only a 404 says that the tag has no release. Another refusal, such as 401 or 500, leaves
    // that open, so it is returned instead of creating a release that may already exist.
    if (found->status != 404) return decodeGitHubError(*found);
    return createRelease(tag, name, body);
  }

  Error deleteAsset(int64_t id) {
    Result<net::Response> reply = send(request("DELETE", repoURL_ + "/releases/assets/" + std::to_string(id)));
    if (!reply.ok()) return reply.error();
    // GitHub answers a deletion with 204 and no body, so this asks for that status alone and not
    // for the whole 2xx range.
    if (reply->status != 204) return decodeGitHubError(*reply);
    return Error();
  }

  // The asset as GitHub stored it.
  Result<GitHubReleaseAsset> uploadAsset(util::Output* output, const std::string& uploadURL,
                                         const LocalPublishArtifact& artifact, const std::string& remoteName) {
    std::string url = githubAssetUploadURL(uploadURL, remoteName);
    // Measured right before the upload because the size becomes the length of the request body.
    Result<int64_t> size = fileSize(artifact.Path);
    if (!size.ok()) return errorf("stat %s: %w", artifact.Name, size.error());
    // The parsed parts are not used; parsing here makes a malformed address fail with the
    // artifact's name in the message, before the file is opened.
    if (Result<net::URLParts> parts = net::parseHTTPURL(url); !parts.ok()) {
      return errorf("create upload request for %s: %w", artifact.Name, parts.error());
    }
    // This request carries the token like the others but goes to the upload address, so
    // checkGitHubUploadURL must have accepted that address first.
    net::Request upload = request("POST", url);
    upload.headers.set("Content-Type", artifact.ContentType);
    Result<net::Response> reply =
        sendFileUpload(http_, output, std::move(upload), FileUpload{artifact.Path, artifact.Name, *size});
    // sendFileUpload already names the artifact in its errors, so they are passed on without
    // another wrapper.
    if (!reply.ok()) return reply.error();
    if (!isSuccessStatus(reply->status)) return decodeGitHubError(*reply);
    return decodeGitHubAsset(reply->body);
  }

  // Returns the asset decoded from the reply, so the caller records the name GitHub settled on and
  // not the one it asked for.
  Result<GitHubReleaseAsset> renameAsset(int64_t id, const std::string& name) {
    Result<net::Response> reply =
        send(patch(repoURL_ + "/releases/assets/" + std::to_string(id), nlohmann::ordered_json{{"name", name}}));
    if (!reply.ok()) return reply.error();
    if (!isSuccessStatus(reply->status)) return decodeGitHubError(*reply);
    return decodeGitHubAsset(reply->body);
  }

  Result<GitHubRelease> makePublic(int64_t id) {
    Result<net::Response> reply =
        send(patch(repoURL_ + "/releases/" + std::to_string(id), nlohmann::ordered_json{{"draft", false}}));
    if (!reply.ok()) return reply.error();
    if (!isSuccessStatus(reply->status)) return decodeGitHubError(*reply);
    return decodeGitHubRelease(reply->body);
  }

 private:
  // Only the fields in change are sent; a PATCH leaves the rest of the release or asset as it was.
  net::Request patch(std::string url, const nlohmann::ordered_json& change) const {
    net::Request r = request("PATCH", std::move(url));
    r.headers.set("Content-Type", "application/json");
    r.body = json::encode(change, 0);
    return r;
  }

  Result<GitHubRelease> createRelease(const std::string& tag, const std::string& name, const std::string& body) {
    nlohmann::ordered_json create;
    create["tag_name"] = tag;
    // An empty name or description is left out of the request instead of being sent as an empty
    // string.
    if (!name.empty()) create["name"] = name;
    if (!body.empty()) create["body"] = body;
    // A draft is hidden from the public while its files go up; publishToGitHub lifts this with
    // makePublic as its last request.
    create["draft"] = true;
    net::Request post = request("POST", repoURL_ + "/releases");
    post.headers.set("Content-Type", "application/json");
    post.body = json::encode(create, 0);
    Result<net::Response> reply = send(post);
    if (!reply.ok()) return reply.error();
    if (!isSuccessStatus(reply->status)) return decodeGitHubError(*reply);
    return decodeGitHubRelease(reply->body);
  }

  // Every call of this class starts here, uploads included, so each one carries the context and
  // the token.
  net::Request request(const std::string& method, std::string url) const {
    net::Request r;
    r.method = method;
    r.url = std::move(url);
    r.context = ctx_;
    setGitHubHeaders(r, token_);
    return r;
  }

  Result<net::Response> send(const net::Request& r) { return http_.send(r); }

  Context ctx_;
  net::HTTPClient& http_;
  std::string token_;
  std::string repoURL_;
};

// Deletes the release's assets whose names match.
Error removeAssets(GitHubRepository& repo, GitHubRelease& release,
                   const std::function<bool(const std::string&)>& match) {
  for (auto it = release.assets.begin(); it != release.assets.end();) {
    if (!match(it->name)) {
      ++it;
      continue;
    }
    // GitHub is asked first and the entry is erased only after it agreed. If the call fails, the
    // list still shows the asset that the release still holds. erase returns the next element, so
    // the iterator advances by itself only past kept entries.
    if (Error err = repo.deleteAsset(it->id)) return err;
    it = release.assets.erase(it);
  }
  return Error();
}

// An artifact uploaded under its upload name, and the name GitHub will keep
// it under once renamed.
struct UploadedArtifact {
  std::string name;
  // The name expected after the rename: "My.App.zip" for an artifact called "My App.zip".
  std::string storedAs;
  // As the upload reply described it, still under the prefixed name; its id is what the rename
  // goes by.
  GitHubReleaseAsset asset;
};

// Uploads every artifact under its upload name and adds the names they will
// be stored under to stored.
Result<std::vector<UploadedArtifact>> uploadAll(GitHubRepository& repo, util::Output* output,
                                                const GitHubRelease& release,
                                                const std::vector<LocalPublishArtifact>& artifacts,
                                                GitHubStoredNames& stored) {
  std::vector<UploadedArtifact> uploaded;
  for (const LocalPublishArtifact& artifact : artifacts) {
    auto asset = repo.uploadAsset(output, release.upload_url, artifact, std::string(kUploadPrefix) + artifact.Name);
    if (!asset.ok()) return asset.error();
    // When the reply says "quillhaven-upload-My.App.zip", cutting the 18 characters of the prefix
    // leaves "My.App.zip". A reply whose name lacks the prefix tells nothing about the rewriting,
    // so the artifact's own name is used.
    std::string storedAs =
        asset->name.starts_with(kUploadPrefix) ? asset->name.substr(kUploadPrefix.size()) : artifact.Name;
    // Known before anything is renamed, which lets the feed be written with the final names while
    // the old assets are still in place. A second artifact of the same name overwrites the entry.
    stored[artifact.Name] = storedAs;
    uploaded.push_back({artifact.Name, storedAs, *asset});
  }
  return uploaded;
}

// Deletes the release's assets that the upload is to take the place of.
Error removeReplaced(GitHubRepository& repo, GitHubRelease& release, const UploadedArtifact& upload) {
  // Both spellings are needed. An earlier run's asset is listed as "My.App.zip" while the artifact
  // is called "My App.zip"; comparing the artifact name alone would miss it, and the rename would
  // then meet a name already taken.
  return removeAssets(repo, release,
                      [&](const std::string& old) { return old == upload.name || old == upload.storedAs; });
}

// Each upload takes the place of the release's asset of its name (GitHub
// keeps one asset per name, so the old one goes just before).
Error putInPlace(GitHubRepository& repo, GitHubRelease& release, const std::vector<UploadedArtifact>& uploads) {
  for (const UploadedArtifact& upload : uploads) {
    if (Error err = removeReplaced(repo, release, upload)) return err;
    // Asks for the artifact's own name and lets GitHub rewrite it again. Between the deletion
    // above and this call the release has no file of that name, which is why the slow uploads are
    // finished beforehand.
    auto renamed = repo.renameAsset(upload.asset.id, upload.name);
    if (!renamed.ok()) return renamed.error();
    // Keeps the list current: if a later upload has the same name, removeReplaced finds this asset
    // and removes it before the rename.
    release.assets.push_back(*renamed);
  }
  return Error();
}

// An absent id or name becomes 0 or an empty string, while a value the readers cannot take is an
// error. what names the object in those messages.
Result<GitHubReleaseAsset> readAsset(const nlohmann::json& item, const char* what) {
  if (Error err = json::requireObject(item, what)) return err;
  Result<std::optional<int64_t>> id = json::readInt64(item, "id", what);
  if (!id.ok()) return id.error();
  Result<std::optional<std::string>> name = json::readString(item, "name", what);
  if (!name.ok()) return name.error();
  return GitHubReleaseAsset{id->value_or(0), name->value_or("")};
}

}  // namespace

std::string renderGitHubReleaseTag(std::string_view tagTemplate, std::string_view version) {
  // With version "1.2.0", the template "release-${version}" gives "release-1.2.0" and a blank
  // template gives "v1.2.0". A template without the placeholder is used as it stands, so all
  // versions then share one tag and publish into the same release.
  std::string tmpl = trim(tagTemplate);
  if (tmpl.empty()) return std::string("v").append(trim(version));
  return replaceAll(tmpl, "${version}", trim(version));
}

std::string renderGitHubReleaseName(std::string_view nameTemplate, const config::ResolvedConfig& config,
                                    std::string_view version) {
  std::string tmpl = trim(nameTemplate);
  std::string productName = trim(config.ProductName);
  std::string packageName = trim(config.Package.Name);
  std::string v = trim(version);
  if (!tmpl.empty()) {
    // The replacements run one after another on the same text. The last trim removes blanks that
    // an empty value leaves at the ends: "${productName} ${version}" without a product name gives
    // "1.2.0", not " 1.2.0".
    std::string name = replaceAll(tmpl, "${version}", v);
    name = replaceAll(name, "${productName}", productName);
    return trim(replaceAll(name, "${name}", packageName));
  }
  if (!productName.empty()) return productName + " " + v;
  if (!packageName.empty()) return packageName + " " + v;
  return v;
}

std::string githubAssetUploadURL(std::string_view uploadURL, std::string_view name) {
  std::string base = trim(uploadURL);
  // GitHub hands out this address as a URI template ending in something like "{?name,label}".
  // Without a brace, find returns npos and substr keeps the whole text.
  base = base.substr(0, base.find('{'));
  return base + "?name=" + net::escapeQueryValue(name);
}

Error checkGitHubUploadURL(std::string_view apiBase, std::string_view uploadURL) {
  Result<net::URLParts> api = net::parseHTTPURL(trim(apiBase));
  if (!api.ok()) return errorf("github API base: %w", api.error());
  // Only the scheme and host matter here, so an empty name is enough to build an address that
  // parses.
  Result<net::URLParts> upload = net::parseHTTPURL(githubAssetUploadURL(uploadURL, ""));
  if (!upload.ok()) return errorf("release upload address: %w", upload.error());
  std::string apiHost = api->originHost();
  std::string host = upload->originHost();
  // For the API host "api.github.com", substr(4) leaves "github.com" and the result is
  // "uploads.github.com". An API host without the "api." start has no such neighbour, and the
  // empty string marks that.
  std::string uploadsHost = apiHost.starts_with("api.") ? "uploads." + apiHost.substr(4) : "";
  bool sameHost = host == apiHost;
  // The token already travels to the API base; an upload may not lower that:
  // an http API base (a local test server) allows http on its own host only.
  bool schemeAllowed = upload->scheme == api->scheme && (upload->scheme == "https" || sameHost);
  // With an https API on "api.github.com", https to "uploads.github.com" passes, while http to
  // either host fails because the schemes differ. With an http API, the uploads host fails too,
  // since http needs the same host.
  if ((sameHost || (!uploadsHost.empty() && host == uploadsHost)) && schemeAllowed) return Error();
  // The uploads host is named only under https, as an http API base would have it refused anyway.
  std::string allowed = uploadsHost.empty() || api->scheme != "https" ? apiHost : apiHost + " or " + uploadsHost;
  return errorf("refusing to send the GitHub token to %s://%s: the release's upload address must be %s on %s",
                upload->scheme, host, api->scheme, allowed);
}

Result<GitHubRelease> decodeGitHubRelease(std::string_view body) {
  Result<nlohmann::json> doc = json::parse(body);
  if (!doc.ok()) return doc.error();
  if (Error err = json::requireObject(*doc, "release")) return err;
  GitHubRelease release;
  Result<std::optional<int64_t>> id = json::readInt64(*doc, "id", "release");
  if (!id.ok()) return id.error();
  release.id = id->value_or(0);
  Result<std::optional<bool>> draft = json::readBool(*doc, "draft", "release");
  if (!draft.ok()) return draft.error();
  release.draft = draft->value_or(false);
  // Each key is paired with a pointer to the field it fills, so both addresses share one read and
  // one error path; an absent one is left empty.
  for (auto [key, field] : {std::pair{"html_url", &release.html_url}, std::pair{"upload_url", &release.upload_url}}) {
    Result<std::optional<std::string>> text = json::readString(*doc, key, "release");
    if (!text.ok()) return text.error();
    *field = text->value_or("");
  }
  const nlohmann::json* assets = json::findMember(*doc, "assets");
  if (!assets || assets->is_null()) return release;
  // No list, or null, means a release without assets. Another type is an error and not an empty
  // list, because the removal steps would then overlook assets that stand in the way of a rename.
  if (!assets->is_array()) return errorf("cannot read release.assets: want a list, got %s", json::typeName(*assets));
  for (const nlohmann::json& item : *assets) {
    Result<GitHubReleaseAsset> asset = readAsset(item, "release.assets[]");
    if (!asset.ok()) return asset.error();
    release.assets.push_back(*asset);
  }
  return release;
}

Result<GitHubReleaseAsset> decodeGitHubAsset(std::string_view body) {
  Result<nlohmann::json> doc = json::parse(body);
  if (!doc.ok()) return doc.error();
  return readAsset(*doc, "asset");
}

Error decodeGitHubError(const net::Response& response) {
  // The cut comes first, so trimming and visibleText handle at most 8192 bytes however long the
  // reply is. A body of blanks ends up empty and leaves just the status line.
  std::string body = visibleText(trim(std::string_view(response.body).substr(0, kErrorBodyLimit)));
  if (body.empty()) return errorf("github request failed: %s", statusLine(response.status));
  return errorf("github request failed: %s: %s", statusLine(response.status), body);
}

Result<std::string> readGitHubToken(const config::ResolvedPublishGitHubConfig& settings, const net::EnvLookup& env) {
  // A variable that holds only blanks counts as missing, and a line break around the token is
  // dropped before it reaches a header. The error gives the variable's name, never its value.
  std::string token = trim(env(settings.TokenEnv));
  if (token.empty()) return errorf("missing environment variable: %s", settings.TokenEnv);
  return token;
}

Result<std::string> publishToGitHub(const Context& ctx, net::HTTPClient& http, util::Output* output,
                                    const config::ResolvedConfig& config, const std::string& version,
                                    const std::string& description, const std::vector<LocalPublishArtifact>& artifacts,
                                    const GitHubAccess& access, const GitHubFeedWriter& writeFeed) {
  const config::ResolvedPublishGitHubConfig& settings = config.Publish.GitHub;
  // Read before the repository is contacted, so a missing token leaves GitHub untouched.
  Result<std::string> token = readGitHubToken(settings, access.env);
  if (!token.ok()) return token.error();

  GitHubRepository repo(ctx, http, access, settings, *token);
  std::string tag = renderGitHubReleaseTag(settings.Tag, version);
  Result<GitHubRelease> release =
      repo.ensureRelease(tag, renderGitHubReleaseName(settings.ReleaseName, config, version), trim(description));
  if (!release.ok()) return release.error();
  // Has to come before the first uploadAsset call. A draft that ensureRelease has just created
  // stays behind when this fails.
  if (Error err = checkGitHubUploadURL(access.apiBase, release->upload_url)) return err;

  // What an interrupted run left under upload names goes first.
  auto unfinished = [](const std::string& name) { return name.starts_with(kUploadPrefix); };
  // This also frees the upload names: GitHub refuses an upload whose name the release already has.
  if (Error err = removeAssets(repo, *release, unfinished)) return err;

  GitHubStoredNames stored;
  // No asset with a regular name has been touched yet, so a failure here leaves the release's
  // earlier files available.
  auto uploads = uploadAll(repo, output, *release, artifacts, stored);
  if (!uploads.ok()) return uploads.error();
  if (writeFeed) {
    auto feed = writeFeed(stored);
    if (!feed.ok()) return feed.error();
    // The list holds exactly one artifact and uploadAll returns one entry for each, so front()
    // below is valid once the result is ok.
    auto feedUpload = uploadAll(repo, output, *release, {*feed}, stored);
    if (!feedUpload.ok()) return feedUpload.error();
    // A client reads the feed first, so the old one goes before any file it
    // names and the new one comes after every file it names: a run that
    // stops in between leaves a release with no feed, never a feed that
    // names files the release does not hold.
    if (Error err = removeReplaced(repo, *release, feedUpload->front())) return err;
    // putInPlace works in list order, so adding the feed at the end is what makes it the last file
    // renamed.
    uploads->push_back(feedUpload->front());
  }
  if (Error err = putInPlace(repo, *release, *uploads)) return err;
  if (!release->draft) return trim(release->html_url);
  auto published = repo.makePublic(release->id);
  if (!published.ok()) return published.error();
  // The address comes from this reply because a draft's own web address is not the one its public
  // release gets.
  return trim(published->html_url);
}

}  // namespace qh::provider
