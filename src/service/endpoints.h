/*
 * Groups the operations by what they act on, so a caller picks a class, builds it over a Client
 * and calls a method with the Context of that request. Each class holds its own Client by value
 * and no other state, and the operations are const, so calls leave the service itself as it was. A
 * Client made by ClientFactory refers back to that factory, so a service built over one must not
 * outlive the factory either.
 */
#pragma once
// The hosted service's endpoints, one thin service per area over one
// Client. Every operation fills its path (each identifier one escaped
// segment, taken as given), adds its options as the query, and returns the
// envelope exactly as Client::doRequest gives it: no validation, no
// trimming, no check of the code. Services are cheap; make one per use.

#include <vector>

#include "service/client.h"
#include "service/records.h"

namespace qh::service {

// Two layers to check. The outer Result tells whether the call produced an envelope; the
// GeneralResponse inside carries the service's own code, which these classes don't look at. A
// Result that holds a value is therefore not yet proof that the service did what was asked.
template <class T>
using Reply = Result<GeneralResponse<T>>;

// Covers the life of an anonymous session on the service's side only. Saving a session or its
// token is left to the caller, as ClientFactory does with its credentials store.
class AnonymousService {
 public:
  // Taking the client by value lets a temporary be moved in, while a named client is copied and
  // stays usable by the caller. With explicit, a Client never turns into a service unasked when
  // passed to a function.
  explicit AnonymousService(Client client) : client_(std::move(client)) {}
  Reply<SessionCreateResponse> createAnonymousSession(const Context& ctx) const;       // POST /api/anonymous/sessions
  Reply<SessionBindResponse> bindAnonymousSession(const Context& ctx) const;           // POST .../sessions/bind
  Reply<SessionCurrentResponse> getCurrentAnonymousSession(const Context& ctx) const;  // GET .../sessions/current
  Reply<SessionRotateResponse> rotateAnonymousSessionToken(const Context& ctx) const;  // POST .../sessions/rotate

 private:
  Client client_;
};

// Works on applications as a whole; the channels and versions that belong to one have their own
// classes below.
class ApplicationService {
 public:
  explicit ApplicationService(Client client) : client_(std::move(client)) {}
  // Leaving options out sends no paging pairs. The reply is one page, so a caller that wants the
  // full list has to ask for the further pages.
  Reply<PaginatedResponse<ApplicationDetailResponse>> listApplications(const Context& ctx,
                                                                       const ListOptions& options = {}) const;
  Reply<Application> createApplication(const Context& ctx, const ApplicationCreateRequest& request) const;
  Reply<RawJSON> deleteApplication(const Context& ctx, const std::string& appid) const;
  Reply<ApplicationDetailResponse> getApplication(const Context& ctx, const std::string& appid) const;
  Reply<Application> updateApplication(const Context& ctx, const std::string& appid,
                                       const ApplicationUpdateRequest& request) const;
  Reply<ObfuscatedCodeResponse> getObfuscatedPublicKey(const Context& ctx, const std::string& appid,
                                                       const ObfuscatedCodeRequest& request) const;

 private:
  Client client_;
};

// Creating, listing and choosing the default need the application's id; updating and deleting take
// the channel's id alone.
class ChannelService {
 public:
  explicit ChannelService(Client client) : client_(std::move(client)) {}
  Reply<ChannelResponse> createChannel(const Context& ctx, const std::string& appid,
                                       const ChannelCreateRequest& request) const;
  Reply<ChannelResponse> setDefaultChannel(const Context& ctx, const std::string& appid,
                                           const std::string& channelId) const;
  Reply<RawJSON> deleteChannel(const Context& ctx, const std::string& channelId) const;
  Reply<ChannelResponse> updateChannel(const Context& ctx, const std::string& channelId,
                                       const ChannelUpdateRequest& request) const;
  // Takes no ListOptions and returns a plain vector, unlike the paginated lists of applications
  // and versions.
  Reply<std::vector<ChannelResponse>> listChannelsTyped(const Context& ctx, const std::string& appid) const;

 private:
  Client client_;
};

// Mixes two kinds of id, both plain strings: appid for creating, listing and finding the latest,
// versionId for the rest. The compiler can't tell them apart, so check which one a method takes.
class VersionService {
 public:
  explicit VersionService(Client client) : client_(std::move(client)) {}
  Reply<PaginatedResponse<VersionResponse>> listVersions(const Context& ctx, const std::string& appid,
                                                         const ListOptions& options = {}) const;
  Reply<VersionResponse> createVersion(const Context& ctx, const std::string& appid,
                                       const VersionCreateRequest& request) const;
  // The order is os, then arch, and both become path segments. Swapping them compiles but asks for
  // a different platform.
  Reply<LatestVersionResponse> getLatestVersion(const Context& ctx, const std::string& appid, const std::string& os,
                                                const std::string& arch,
                                                const GetLatestVersionOptions& options = {}) const;
  Reply<VersionResponse> getVersion(const Context& ctx, const std::string& versionId) const;
  Reply<VersionResponse> updateVersion(const Context& ctx, const std::string& versionId,
                                       const VersionUpdateRequest& request) const;
  Reply<RawJSON> deleteVersion(const Context& ctx, const std::string& versionId) const;
  Reply<VersionQuotaResponse> getVersionQuota(const Context& ctx, const std::string& versionId) const;
  Reply<std::vector<VersionTargetResponse>> listVersionTargetsTyped(const Context& ctx,
                                                                    const std::string& versionId) const;

 private:
  Client client_;
};

// Follows one target from ensuring it exists, through its upload session, to gray, publish and
// unpublish. No order among these steps is enforced here.
class VersionTargetService {
 public:
  explicit VersionTargetService(Client client) : client_(std::move(client)) {}
  // Gives a reference into this service, valid only while the service lives; copy the Client to
  // keep it longer.
  const Client& client() const { return client_; }
  // The only operation here addressed by application, since the caller may not have a target id
  // yet.
  Reply<EnsureVersionTargetResponse> ensureVersionTarget(const Context& ctx, const std::string& appid,
                                                         const EnsureVersionTargetRequest& request) const;
  Reply<VersionTargetResponse> getVersionTarget(const Context& ctx, const std::string& targetId) const;
  Reply<RawJSON> deleteVersionTarget(const Context& ctx, const std::string& targetId) const;
  Reply<DownloadURLResponse> getTargetDownloadUrl(const Context& ctx, const std::string& targetId,
                                                  const GetTargetDownloadUrlOptions& options = {}) const;
  Reply<VersionTargetResponse> grayVersionTarget(const Context& ctx, const std::string& targetId,
                                                 const VersionTargetGrayRequest& request) const;
  Reply<VersionTargetResponse> publishVersionTarget(const Context& ctx, const std::string& targetId) const;
  Reply<VersionTargetResponse> unpublishVersionTarget(const Context& ctx, const std::string& targetId) const;
  Reply<CreateArtifactUploadResponse> createTargetUploadSession(const Context& ctx, const std::string& targetId,
                                                                const CreateArtifactUploadRequest& request) const;

 private:
  Client client_;
};

// Holds the closing step of an upload; the opening one is
// VersionTargetService::createTargetUploadSession.
class UploadService {
 public:
  explicit UploadService(Client client) : client_(std::move(client)) {}
  Reply<UploadCompleteResponse> completeUpload(const Context& ctx, const std::string& uploadId,
                                               const UploadCompleteRequest& request) const;

 private:
  Client client_;
};

// Depends wholly on the client's identity, as its one operation takes no id.
class UserService {
 public:
  explicit UserService(Client client) : client_(std::move(client)) {}
  Reply<UserResponse> getMe(const Context& ctx) const;  // GET /api/auth/me

 private:
  Client client_;
};

}  // namespace qh::service
