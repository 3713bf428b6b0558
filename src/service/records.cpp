// Reading reply records from JSON and writing request records to JSON,
// both through each record's fields() list.
#include "service/records.h"

#include <algorithm>
#include <nlohmann/json_fwd.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/strings.h"

namespace qh::service {

// Keeps the parsed value as encoded text and looks no further into it. Objects, arrays, texts and
// numbers are all accepted, and the function itself never reports an error. The text is produced
// anew from the parsed value, so the spacing of the received reply is not preserved.
Error readValue(const nlohmann::json& v, RawJSON& out, const std::string&, json::Member) {
  out.text = json::encode(v, 0);
  return {};
}

// The records pass this as the check for their "appid" members, with where naming the value in the
// message. "my-app_1" passes; "a/b" fails at the slash and "../x" at the first dot. Success does
// not prove that an id is present, because a blank one passes too.
Error plainAppID(const std::string& id, const std::string& where) {
  if (isBlank(id)) return {};
  // Explicit ASCII ranges keep the result independent of the locale, and bytes of non-ASCII
  // letters fall outside them whether char is signed or not.
  bool plain = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (plain) return {};
  return errorf("cannot read %s: %q is not a plain app id (letters, digits, - and _)", where, id);
}

// The template body is visible only in this source file, so other sources can link only against
// the instantiations listed below. A new reply type needs its own line there.
template <class T>
Error decodeData(const nlohmann::json& data, T& out) {
  return json::readParsed(data, out, "data");
}

template <class T>
std::string encodeBody(const T& request) {
  return json::encodeRecord(request, 0);
}

// Every reply type of the endpoints.
template Error decodeData(const nlohmann::json&, RawJSON&);
template Error decodeData(const nlohmann::json&, SessionCreateResponse&);
template Error decodeData(const nlohmann::json&, SessionBindResponse&);
template Error decodeData(const nlohmann::json&, SessionCurrentResponse&);
template Error decodeData(const nlohmann::json&, SessionRotateResponse&);
template Error decodeData(const nlohmann::json&, Application&);
template Error decodeData(const nlohmann::json&, ApplicationDetailResponse&);
template Error decodeData(const nlohmann::json&, PaginatedResponse<ApplicationDetailResponse>&);
template Error decodeData(const nlohmann::json&, ObfuscatedCodeResponse&);
template Error decodeData(const nlohmann::json&, ChannelResponse&);
template Error decodeData(const nlohmann::json&, std::vector<ChannelResponse>&);
template Error decodeData(const nlohmann::json&, VersionResponse&);
template Error decodeData(const nlohmann::json&, PaginatedResponse<VersionResponse>&);
template Error decodeData(const nlohmann::json&, LatestVersionResponse&);
// The counters nested in this record need no line of their own: reading the outer record
// instantiates what its members need.
template Error decodeData(const nlohmann::json&, VersionQuotaResponse&);
template Error decodeData(const nlohmann::json&, VersionTargetResponse&);
template Error decodeData(const nlohmann::json&, std::vector<VersionTargetResponse>&);
template Error decodeData(const nlohmann::json&, EnsureVersionTargetResponse&);
template Error decodeData(const nlohmann::json&, DownloadURLResponse&);
template Error decodeData(const nlohmann::json&, CreateArtifactUploadResponse&);
template Error decodeData(const nlohmann::json&, UploadCompleteResponse&);
// Single and list forms are both instantiated, matching the two shapes a raw Parts value may have.
template Error decodeData(const nlohmann::json&, UploadPartPresignedURL&);
template Error decodeData(const nlohmann::json&, std::vector<UploadPartPresignedURL>&);
template Error decodeData(const nlohmann::json&, UserResponse&);

// Every request type.
template std::string encodeBody(const ApplicationCreateRequest&);
template std::string encodeBody(const ApplicationUpdateRequest&);
template std::string encodeBody(const ObfuscatedCodeRequest&);
template std::string encodeBody(const ChannelCreateRequest&);
template std::string encodeBody(const ChannelUpdateRequest&);
template std::string encodeBody(const VersionCreateRequest&);
template std::string encodeBody(const VersionUpdateRequest&);
template std::string encodeBody(const EnsureVersionTargetRequest&);
template std::string encodeBody(const VersionTargetGrayRequest&);
template std::string encodeBody(const CreateArtifactUploadRequest&);
template std::string encodeBody(const UploadCompleteRequest&);

}  // namespace qh::service
