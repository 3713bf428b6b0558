#pragma once
// The records of the hosted service's endpoints: query options, request
// bodies and reply data, with their JSON member names. Each record lists
// its members once, in fields(), in the order they are sent.
//
// Conventions: integers are 64-bit; an optional field may be absent (left
// out of a request; absent or null in a reply); times keep the zone offset
// the service sent and are the zero time when absent or null; a RawJSON
// field keeps any JSON value uninterpreted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "service/client.h"

namespace qh::service {

// An app id goes into URL paths, the project file, the credentials file and
// the terminal: one from a reply must be a plain id (letters, digits, "-"
// and "_"). A blank one is left to the callers, which tell a missing id.
Error plainAppID(const std::string& id, const std::string& where);

// ---- Query options ----

struct ListOptions {
  std::optional<int64_t> Page;      // page
  std::optional<int64_t> PageSize;  // page_size
};

struct GetLatestVersionOptions {
  std::optional<std::string> Channel;  // channel; a present empty text still adds the key
};

struct GetTargetDownloadUrlOptions {
  std::optional<std::string> Kind;  // kind
};

// ---- Pages ----

template <class T>
struct PaginatedResponse {
  std::vector<T> Items;
  int64_t Total = 0;
  int64_t Page = 0;
  int64_t PageSize = 0;
  int64_t TotalPages = 0;

  template <class V>
  void fields(V& v) {
    v("items", Items);
    v("total", Total);
    v("page", Page);
    v("page_size", PageSize);
    v("total_pages", TotalPages);
  }
};

// ---- Requests ----

struct ApplicationCreateRequest {
  std::optional<std::string> Description;
  std::optional<std::string> Icon;  // a remote icon address
  std::string Name;
  int64_t Type = 0;  // 1 private, 2 public

  template <class V>
  void fields(V& v) {
    v("description", Description);
    v("icon", Icon);
    v("name", Name);
    v("type", Type);
  }
};

struct ApplicationUpdateRequest {
  std::optional<std::string> Description;
  std::optional<std::string> Icon;
  std::optional<std::string> Name;
  std::optional<int64_t> Type;

  template <class V>
  void fields(V& v) {
    v("description", Description);
    v("icon", Icon);
    v("name", Name);
    v("type", Type);
  }
};

struct ObfuscatedCodeRequest {
  std::string Language;  // target language of the key code

  template <class V>
  void fields(V& v) {
    v("language", Language);
  }
};

struct ChannelCreateRequest {
  std::string Name;

  template <class V>
  void fields(V& v) {
    v("name", Name);
  }
};

struct ChannelUpdateRequest {
  std::string Name;

  template <class V>
  void fields(V& v) {
    v("name", Name);
  }
};

struct VersionCreateRequest {
  std::optional<std::string> Description;
  std::string Name;  // the version name

  template <class V>
  void fields(V& v) {
    v("description", Description);
    v("name", Name);
  }
};

struct VersionUpdateRequest {
  std::optional<std::string> Description;
  std::optional<std::string> Name;

  template <class V>
  void fields(V& v) {
    v("description", Description);
    v("name", Name);
  }
};

struct EnsureVersionTargetRequest {
  std::string Arch;  // amd64, arm64
  std::optional<std::string> ChannelId;
  std::optional<std::string> Description;
  std::string Os;  // windows, darwin, linux
  std::string VersionName;

  template <class V>
  void fields(V& v) {
    v("arch", Arch);
    v("channel_id", ChannelId);
    v("description", Description);
    v("os", Os);
    v("version_name", VersionName);
  }
};

struct VersionTargetGrayRequest {
  int64_t GrayRatio = 0;  // staged-rollout share in percent

  template <class V>
  void fields(V& v) {
    v("gray_ratio", GrayRatio);
  }
};

struct CreateArtifactUploadRequest {
  std::string Etag;  // whole-file MD5, 32 lower-case hex digits, unquoted
  std::string Filename;
  std::string Kind;  // full, update or manifest
  int64_t Size = 0;  // bytes

  template <class V>
  void fields(V& v) {
    v("etag", Etag);
    v("filename", Filename);
    v("kind", Kind);
    v("size", Size);
  }
};

struct UploadCompletePart {
  std::string Etag;        // the part's entity tag, in double quotes
  int64_t PartNumber = 0;  // from 1

  template <class V>
  void fields(V& v) {
    v("etag", Etag);
    v("part_number", PartNumber);
  }
};

struct UploadCompleteRequest {
  std::vector<UploadCompletePart> Parts;  // in part order

  template <class V>
  void fields(V& v) {
    v("parts", Parts);
  }
};

// ---- Replies: anonymous sessions ----

struct SessionCreateResponse {
  std::string AnonymousToken;
  Time CreatedAt;
  Time ExpiresAt;
  std::string GuestUserId;
  std::string PublisherId;

  template <class V>
  void fields(V& v) {
    v("anonymous_token", AnonymousToken);
    v("created_at", CreatedAt);
    v("expires_at", ExpiresAt);
    v("guest_user_id", GuestUserId);
    v("publisher_id", PublisherId);
  }
};

struct SessionBindResponse {
  Time BoundAt;
  std::string FromGuestUserId;
  int64_t MigratedAppCount = 0;
  std::string PublisherId;
  std::string ToUserId;

  template <class V>
  void fields(V& v) {
    v("bound_at", BoundAt);
    v("from_guest_user_id", FromGuestUserId);
    v("migrated_app_count", MigratedAppCount);
    v("publisher_id", PublisherId);
    v("to_user_id", ToUserId);
  }
};

struct SessionCurrentResponse {
  int64_t AppCount = 0;
  Time CreatedAt;
  Time ExpiresAt;
  std::string GuestUserId;
  Time LastSeenAt;
  std::string PublisherId;
  std::string Status;

  template <class V>
  void fields(V& v) {
    v("app_count", AppCount);
    v("created_at", CreatedAt);
    v("expires_at", ExpiresAt);
    v("guest_user_id", GuestUserId);
    v("last_seen_at", LastSeenAt);
    v("publisher_id", PublisherId);
    v("status", Status);
  }
};

struct SessionRotateResponse {
  std::string AnonymousToken;
  Time ExpiresAt;
  std::string PublisherId;

  template <class V>
  void fields(V& v) {
    v("anonymous_token", AnonymousToken);
    v("expires_at", ExpiresAt);
    v("publisher_id", PublisherId);
  }
};

// ---- Replies: applications ----

struct Application {
  std::optional<std::string> AnonymousPublisherId;
  std::string Appid;  // the app id
  Time CreatedAt;
  std::string DefaultChannelId;
  std::string Description;
  std::string DistributionMode;
  std::string Icon;
  std::string Name;
  std::string OwnerId;
  int64_t Type = 0;  // 2 public, any other value private
  Time UpdatedAt;

  template <class V>
  void fields(V& v) {
    v("anonymous_publisher_id", AnonymousPublisherId);
    v("appid", Appid, plainAppID);
    v("created_at", CreatedAt);
    v("default_channel_id", DefaultChannelId);
    v("description", Description);
    v("distribution_mode", DistributionMode);
    v("icon", Icon);
    v("name", Name);
    v("owner_id", OwnerId);
    v("type", Type);
    v("updated_at", UpdatedAt);
  }
};

// Application with the app's public key.
struct ApplicationDetailResponse : Application {
  std::string PublicKey;

  template <class V>
  void fields(V& v) {
    Application::fields(v);
    v("public_key", PublicKey);
  }
};

struct ObfuscatedCodeResponse {
  std::string Code;  // source code produced by the service
  std::string Language;
  std::string PublicKey;

  template <class V>
  void fields(V& v) {
    v("code", Code);
    v("language", Language);
    v("public_key", PublicKey);
  }
};

// ---- Replies: channels and versions ----

struct ChannelResponse {
  std::string Appid;
  Time CreatedAt;
  std::string Id;
  std::string Name;
  Time UpdatedAt;

  template <class V>
  void fields(V& v) {
    v("appid", Appid, plainAppID);
    v("created_at", CreatedAt);
    v("id", Id);
    v("name", Name);
    v("updated_at", UpdatedAt);
  }
};

struct VersionBaseResponse {
  std::string Appid;
  Time CreatedAt;
  std::string Description;
  std::string Id;
  std::string Name;
  int64_t SemverMajor = 0;
  int64_t SemverMinor = 0;
  int64_t SemverPatch = 0;
  Time UpdatedAt;

  template <class V>
  void fields(V& v) {
    v("appid", Appid, plainAppID);
    v("created_at", CreatedAt);
    v("description", Description);
    v("id", Id);
    v("name", Name);
    v("semver_major", SemverMajor);
    v("semver_minor", SemverMinor);
    v("semver_patch", SemverPatch);
    v("updated_at", UpdatedAt);
  }
};

// VersionBaseResponse with the version's targets.
struct VersionResponse : VersionBaseResponse {
  RawJSON Targets;

  template <class V>
  void fields(V& v) {
    VersionBaseResponse::fields(v);
    v("targets", Targets);
  }
};

struct VersionTargetResponse {
  std::string Appid;
  std::string Arch;
  RawJSON Artifacts;
  std::string ChannelId;
  Time CreatedAt;
  std::string Description;
  int64_t GrayRatio = 0;  // percent
  std::string Id;         // the target id
  std::string Os;
  std::string ReleaseId;  // issued by the service
  int64_t Status = 0;
  Time UpdatedAt;
  std::string VersionId;

  template <class V>
  void fields(V& v) {
    v("appid", Appid, plainAppID);
    v("arch", Arch);
    v("artifacts", Artifacts);
    v("channel_id", ChannelId);
    v("created_at", CreatedAt);
    v("description", Description);
    v("gray_ratio", GrayRatio);
    v("id", Id);
    v("os", Os);
    v("release_id", ReleaseId);
    v("status", Status);
    v("updated_at", UpdatedAt);
    v("version_id", VersionId);
  }
};

struct LatestVersionResponse {
  VersionTargetResponse Target;
  VersionBaseResponse Version;

  template <class V>
  void fields(V& v) {
    v("target", Target);
    v("version", Version);
  }
};

struct EnsureVersionTargetResponse {
  VersionTargetResponse Target;
  bool TargetCreated = false;
  VersionBaseResponse Version;
  bool VersionCreated = false;

  template <class V>
  void fields(V& v) {
    v("target", Target);
    v("target_created", TargetCreated);
    v("version", Version);
    v("version_created", VersionCreated);
  }
};

struct QuotaCounterResponse {
  int64_t Limit = 0;
  int64_t Remaining = 0;
  int64_t Used = 0;

  template <class V>
  void fields(V& v) {
    v("limit", Limit);
    v("remaining", Remaining);
    v("used", Used);
  }
};

struct VersionQuotaResponse {
  QuotaCounterResponse Download;
  std::string Mode;
  QuotaCounterResponse Update;
  std::string VersionId;

  template <class V>
  void fields(V& v) {
    v("download", Download);
    v("mode", Mode);
    v("update", Update);
    v("version_id", VersionId);
  }
};

struct DownloadQuotaConsumeResponse {
  int64_t Limit = 0;
  int64_t Remaining = 0;
  std::string Type;
  int64_t Used = 0;

  template <class V>
  void fields(V& v) {
    v("limit", Limit);
    v("remaining", Remaining);
    v("type", Type);
    v("used", Used);
  }
};

struct DownloadURLResponse {
  std::string DownloadUrl;
  std::string Filename;
  std::string Md5;
  std::optional<DownloadQuotaConsumeResponse> Quota;
  int64_t Size = 0;

  template <class V>
  void fields(V& v) {
    v("download_url", DownloadUrl);
    v("filename", Filename);
    v("md5", Md5);
    v("quota", Quota);
    v("size", Size);
  }
};

// ---- Replies: uploads ----

struct UploadPartPresignedURL {
  int64_t PartNumber = 0;    // from 1
  std::string PresignedUrl;  // where the part is uploaded

  template <class V>
  void fields(V& v) {
    v("part_number", PartNumber);
    v("presigned_url", PresignedUrl);
  }
};

struct CreateArtifactUploadResponse {
  std::string ArtifactId;
  std::string Etag;
  std::string Filename;
  int64_t PartSize = 0;  // bytes
  // A list of UploadPartPresignedURL, or one such object, or absent.
  RawJSON Parts;
  int64_t Size = 0;
  std::string TargetId;
  int64_t TotalParts = 0;
  std::string UploadId;
  std::string VersionId;

  template <class V>
  void fields(V& v) {
    v("artifact_id", ArtifactId);
    v("etag", Etag);
    v("filename", Filename);
    v("part_size", PartSize);
    v("parts", Parts);
    v("size", Size);
    v("target_id", TargetId);
    v("total_parts", TotalParts);
    v("upload_id", UploadId);
    v("version_id", VersionId);
  }
};

struct UploadCompleteResponse {
  std::string ArtifactId;
  bool Completed = false;
  std::string TargetId;
  std::string VersionId;

  template <class V>
  void fields(V& v) {
    v("artifact_id", ArtifactId);
    v("completed", Completed);
    v("target_id", TargetId);
    v("version_id", VersionId);
  }
};

// ---- Replies: users ----

struct UserResponse {
  std::string Avatar;
  double Balance = 0;
  Time CreatedAt;
  RawJSON Email;  // a text or null
  std::string Id;
  bool IsActive = false;
  std::string Nickname;
  std::string Username;

  template <class V>
  void fields(V& v) {
    v("avatar", Avatar);
    v("balance", Balance);
    v("created_at", CreatedAt);
    v("email", Email);
    v("id", Id);
    v("is_active", IsActive);
    v("nickname", Nickname);
    v("username", Username);
  }
};

}  // namespace qh::service
