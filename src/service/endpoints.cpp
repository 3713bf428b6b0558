/*
 * Turns each service operation into one HTTP request and hands it to the service's Client, which
 * does the exchange. A method passes its identifiers through seg, gathers any optional settings
 * into a Query for withQuery, then calls the helper that fits: get, del or post when there is no
 * body, send when there is one. The helpers end in Client::doRequest, and the type named in the
 * angle brackets decides how the reply is typed. Nothing is kept from one call to the next, so the
 * order of operations is up to the caller.
 */
#include "service/endpoints.h"

#include "net/url_escape.h"

namespace qh::service {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// Applied to each identifier before the path is joined, so the slashes in the path literals stay
// separators while one inside an identifier adds no level. Escaping the joined path would spoil
// those separators. Callers pass raw identifiers, since one that is already escaped would be
// escaped again.
std::string seg(const std::string& identifier) { return net::escapePathSegment(identifier); }

// Tests whether Page and PageSize are set, not what they hold, so a page of 0 is still sent. Page
// 2 with PageSize 50 gives the pairs page=2 and page_size=50, in that order; with neither set the
// list is empty and the request names no paging.
Query listQuery(const ListOptions& options) {
  Query query;
  if (options.Page) query.emplace_back("page", std::to_string(*options.Page));
  if (options.PageSize) query.emplace_back("page_size", std::to_string(*options.PageSize));
  return query;
}

// T appears only in the return type, so it can't be deduced and the caller has to name it. The
// service methods call this helper by its bare name: a member function called get in one of those
// classes would hide it, and the same goes for del, post and send.
template <class T>
Reply<T> get(const Client& client, const Context& ctx, const std::string& path) {
  return client.doRequest<T>(ctx, "GET", path);
}

// Shortened because delete is a keyword. The operations that use it take their reply as RawJSON
// rather than as a record of their own.
template <class T>
Reply<T> del(const Client& client, const Context& ctx, const std::string& path) {
  return client.doRequest<T>(ctx, "DELETE", path);
}

// For actions that the path and the client describe in full, such as publishing a target. A POST
// that has a record to pass goes through send instead.
template <class T>
Reply<T> post(const Client& client, const Context& ctx, const std::string& path) {
  return client.doRequest<T>(ctx, "POST", path);
}

// Body is deduced from the last argument, so a caller names only T: send<Application> works for
// both the create and the update request. The method is a parameter because POST and PUT share
// this route. A new request type has to be one encodeBody accepts, or the call won't compile.
template <class T, class Body>
Reply<T> send(const Client& client, const Context& ctx, const char* method, const std::string& path, const Body& body) {
  return client.doRequest<T>(ctx, method, path, encodeBody(body));
}

}  // namespace

// ---- Anonymous sessions ----

Reply<SessionCreateResponse> AnonymousService::createAnonymousSession(const Context& ctx) const {
  // Asks for a new session on every call and stores nothing; keeping the session and reusing it is
  // the caller's work.
  return post<SessionCreateResponse>(client_, ctx, "/api/anonymous/sessions");
}

// The request names neither the session nor the user, so whatever identifies them has to come with
// client_ or ctx. Building the service over the wrong client therefore changes who is bound, with
// nothing in the arguments to show it.
Reply<SessionBindResponse> AnonymousService::bindAnonymousSession(const Context& ctx) const {
  return post<SessionBindResponse>(client_, ctx, "/api/anonymous/sessions/bind");
}

// "current" is a fixed path word, not an identifier: the session meant depends on the client this
// service was built over.
Reply<SessionCurrentResponse> AnonymousService::getCurrentAnonymousSession(const Context& ctx) const {
  return get<SessionCurrentResponse>(client_, ctx, "/api/anonymous/sessions/current");
}

// The reply is handed back without being read here, and client_ isn't changed by this method. A
// caller has to take the new token from the reply and save it.
Reply<SessionRotateResponse> AnonymousService::rotateAnonymousSessionToken(const Context& ctx) const {
  return post<SessionRotateResponse>(client_, ctx, "/api/anonymous/sessions/rotate");
}

// ---- Applications ----

Reply<PaginatedResponse<ApplicationDetailResponse>> ApplicationService::listApplications(
    const Context& ctx, const ListOptions& options) const {
  // Paging goes through listQuery here and in listVersions, so a change to the pair names affects
  // both lists.
  return get<PaginatedResponse<ApplicationDetailResponse>>(client_, ctx,
                                                           withQuery("/api/applications", listQuery(options)));
}

Reply<Application> ApplicationService::createApplication(const Context& ctx,
                                                         const ApplicationCreateRequest& request) const {
  return send<Application>(client_, ctx, "POST", "/api/applications", request);
}

// Reading, updating and deleting an application share one path and differ only in the HTTP method,
// so the method passed is all that separates a lookup from a removal.
Reply<RawJSON> ApplicationService::deleteApplication(const Context& ctx, const std::string& appid) const {
  return del<RawJSON>(client_, ctx, "/api/applications/" + seg(appid));
}

Reply<ApplicationDetailResponse> ApplicationService::getApplication(const Context& ctx,
                                                                    const std::string& appid) const {
  return get<ApplicationDetailResponse>(client_, ctx, "/api/applications/" + seg(appid));
}

Reply<Application> ApplicationService::updateApplication(const Context& ctx, const std::string& appid,
                                                         const ApplicationUpdateRequest& request) const {
  return send<Application>(client_, ctx, "PUT", "/api/applications/" + seg(appid), request);
}

// A POST in spite of the get in its name, because the request record travels as the body.
Reply<ObfuscatedCodeResponse> ApplicationService::getObfuscatedPublicKey(const Context& ctx, const std::string& appid,
                                                                         const ObfuscatedCodeRequest& request) const {
  return send<ObfuscatedCodeResponse>(client_, ctx, "POST",
                                      "/api/applications/" + seg(appid) + "/public-key-obfuscated", request);
}

// ---- Channels ----

Reply<ChannelResponse> ChannelService::createChannel(const Context& ctx, const std::string& appid,
                                                     const ChannelCreateRequest& request) const {
  return send<ChannelResponse>(client_, ctx, "POST", "/api/applications/" + seg(appid) + "/channels", request);
}

// Calls the client directly because this is a PUT with no body: send would need a record to
// encode, and post fixes the method. The application comes first in the path and the channel
// second; both are strings, so swapped arguments still compile.
Reply<ChannelResponse> ChannelService::setDefaultChannel(const Context& ctx, const std::string& appid,
                                                         const std::string& channelId) const {
  return client_.doRequest<ChannelResponse>(
      ctx, "PUT", "/api/applications/" + seg(appid) + "/channels/" + seg(channelId) + "/default");
}

// Once a channel exists, its own id is enough to update or delete it, so the path starts at
// /api/channels and no application is named.
Reply<RawJSON> ChannelService::deleteChannel(const Context& ctx, const std::string& channelId) const {
  return del<RawJSON>(client_, ctx, "/api/channels/" + seg(channelId));
}

Reply<ChannelResponse> ChannelService::updateChannel(const Context& ctx, const std::string& channelId,
                                                     const ChannelUpdateRequest& request) const {
  return send<ChannelResponse>(client_, ctx, "PUT", "/api/channels/" + seg(channelId), request);
}

Reply<std::vector<ChannelResponse>> ChannelService::listChannelsTyped(const Context& ctx,
                                                                      const std::string& appid) const {
  return get<std::vector<ChannelResponse>>(client_, ctx, "/api/applications/" + seg(appid) + "/channels");
}

// ---- Versions ----

Reply<PaginatedResponse<VersionResponse>> VersionService::listVersions(const Context& ctx, const std::string& appid,
                                                                       const ListOptions& options) const {
  return get<PaginatedResponse<VersionResponse>>(
      client_, ctx, withQuery("/api/applications/" + seg(appid) + "/versions", listQuery(options)));
}

Reply<VersionResponse> VersionService::createVersion(const Context& ctx, const std::string& appid,
                                                     const VersionCreateRequest& request) const {
  return send<VersionResponse>(client_, ctx, "POST", "/api/applications/" + seg(appid) + "/versions", request);
}

// The platform is part of the path and only the channel is optional. For app a1, os linux, arch
// amd64 and Channel beta, the path is /api/applications/a1/versions/latest/linux/amd64 and the
// query holds channel=beta. With Channel unset no pair is added, so the request leaves the choice
// of channel open.
Reply<LatestVersionResponse> VersionService::getLatestVersion(const Context& ctx, const std::string& appid,
                                                              const std::string& os, const std::string& arch,
                                                              const GetLatestVersionOptions& options) const {
  Query query;
  if (options.Channel) query.emplace_back("channel", *options.Channel);
  std::string path = "/api/applications/" + seg(appid) + "/versions/latest/" + seg(os) + "/" + seg(arch);
  return get<LatestVersionResponse>(client_, ctx, withQuery(path, query));
}

// From here on a version is addressed by its own id alone; only creating, listing and finding the
// latest go through the application.
Reply<VersionResponse> VersionService::getVersion(const Context& ctx, const std::string& versionId) const {
  return get<VersionResponse>(client_, ctx, "/api/versions/" + seg(versionId));
}

Reply<VersionResponse> VersionService::updateVersion(const Context& ctx, const std::string& versionId,
                                                     const VersionUpdateRequest& request) const {
  return send<VersionResponse>(client_, ctx, "PUT", "/api/versions/" + seg(versionId), request);
}

Reply<RawJSON> VersionService::deleteVersion(const Context& ctx, const std::string& versionId) const {
  return del<RawJSON>(client_, ctx, "/api/versions/" + seg(versionId));
}

Reply<VersionQuotaResponse> VersionService::getVersionQuota(const Context& ctx, const std::string& versionId) const {
  return get<VersionQuotaResponse>(client_, ctx, "/api/versions/" + seg(versionId) + "/quota");
}

// Targets are listed under their version, while a single target is reached through
// /api/version-targets with its own id.
Reply<std::vector<VersionTargetResponse>> VersionService::listVersionTargetsTyped(const Context& ctx,
                                                                                  const std::string& versionId) const {
  return get<std::vector<VersionTargetResponse>>(client_, ctx, "/api/versions/" + seg(versionId) + "/targets");
}

// ---- Version targets ----

Reply<EnsureVersionTargetResponse> VersionTargetService::ensureVersionTarget(
    const Context& ctx, const std::string& appid, const EnsureVersionTargetRequest& request) const {
  return send<EnsureVersionTargetResponse>(client_, ctx, "POST", "/api/applications/" + seg(appid) + "/targets/ensure",
                                           request);
}

// Takes a target's id, not that of its version or application; the operations below do the same.
Reply<VersionTargetResponse> VersionTargetService::getVersionTarget(const Context& ctx,
                                                                    const std::string& targetId) const {
  return get<VersionTargetResponse>(client_, ctx, "/api/version-targets/" + seg(targetId));
}

Reply<RawJSON> VersionTargetService::deleteVersionTarget(const Context& ctx, const std::string& targetId) const {
  return del<RawJSON>(client_, ctx, "/api/version-targets/" + seg(targetId));
}

// Kind is sent as given when it is set, with no check against a list of known kinds.
Reply<DownloadURLResponse> VersionTargetService::getTargetDownloadUrl(
    const Context& ctx, const std::string& targetId, const GetTargetDownloadUrlOptions& options) const {
  Query query;
  if (options.Kind) query.emplace_back("kind", *options.Kind);
  return get<DownloadURLResponse>(client_, ctx,
                                  withQuery("/api/version-targets/" + seg(targetId) + "/download", query));
}

// Unlike publish and unpublish, this change of state carries a record, so it goes through send.
Reply<VersionTargetResponse> VersionTargetService::grayVersionTarget(const Context& ctx, const std::string& targetId,
                                                                     const VersionTargetGrayRequest& request) const {
  return send<VersionTargetResponse>(client_, ctx, "POST", "/api/version-targets/" + seg(targetId) + "/gray", request);
}

Reply<VersionTargetResponse> VersionTargetService::publishVersionTarget(const Context& ctx,
                                                                        const std::string& targetId) const {
  return post<VersionTargetResponse>(client_, ctx, "/api/version-targets/" + seg(targetId) + "/publish");
}

Reply<VersionTargetResponse> VersionTargetService::unpublishVersionTarget(const Context& ctx,
                                                                          const std::string& targetId) const {
  return post<VersionTargetResponse>(client_, ctx, "/api/version-targets/" + seg(targetId) + "/unpublish");
}

// Opens the upload under the target's path. Finishing it is a separate call,
// UploadService::completeUpload, which is addressed by upload id.
Reply<CreateArtifactUploadResponse> VersionTargetService::createTargetUploadSession(
    const Context& ctx, const std::string& targetId, const CreateArtifactUploadRequest& request) const {
  return send<CreateArtifactUploadResponse>(client_, ctx, "POST", "/api/version-targets/" + seg(targetId) + "/uploads",
                                            request);
}

// ---- Uploads and users ----

Reply<UploadCompleteResponse> UploadService::completeUpload(const Context& ctx, const std::string& uploadId,
                                                            const UploadCompleteRequest& request) const {
  // The path holds the upload's id and no target, so a target id passed here by mistake still
  // compiles and simply names the wrong thing.
  return send<UploadCompleteResponse>(client_, ctx, "POST", "/api/uploads/" + seg(uploadId) + "/complete", request);
}

// Takes no user id: the answer is about whoever the client acts as.
Reply<UserResponse> UserService::getMe(const Context& ctx) const {
  return get<UserResponse>(client_, ctx, "/api/auth/me");
}

}  // namespace qh::service
