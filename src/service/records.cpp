// Reading reply records from JSON and writing request records to JSON,
// both through each record's fields() list.
#include "service/records.h"

#include <algorithm>
#include <concepts>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "base/format.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"

namespace qh::service {
namespace {

struct FieldProbe {
  template <class F>
  void operator()(const char*, F&) {}
};

template <class T>
concept Record = requires(T record, FieldProbe probe) {
  record.fields(probe);
};

Error mismatch(const std::string& where, std::string_view want, const nlohmann::json& got) {
  return errorf("cannot read %s: want %s, got %s", where, want, json::typeName(got));
}

// ---- Reading. Each read gets a value that is not null. ----

Error read(const nlohmann::json& v, std::string& out, const std::string& where) {
  if (!v.is_string()) return mismatch(where, "a string", v);
  out = v.get<std::string>();
  return {};
}

Error read(const nlohmann::json& v, int64_t& out, const std::string& where) {
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return errorf("cannot read %s: number out of range", where);
  }
  if (!v.is_number_integer()) return mismatch(where, "an integer", v);
  out = v.get<int64_t>();
  return {};
}

Error read(const nlohmann::json& v, double& out, const std::string& where) {
  if (!v.is_number()) return mismatch(where, "a number", v);
  out = v.get<double>();
  return {};
}

Error read(const nlohmann::json& v, bool& out, const std::string& where) {
  if (!v.is_boolean()) return mismatch(where, "a bool", v);
  out = v.get<bool>();
  return {};
}

Error read(const nlohmann::json& v, Time& out, const std::string& where) {
  if (!v.is_string()) return mismatch(where, "an RFC 3339 time", v);
  Result<Time> time = Time::parseRFC3339(v.get_ref<const std::string&>());
  if (!time.ok()) return errorf("cannot read %s: %q is not an RFC 3339 time", where, v.get_ref<const std::string&>());
  out = *time;
  return {};
}

Error read(const nlohmann::json& v, RawJSON& out, const std::string&) {
  out.text = json::encode(v, 0);
  return {};
}

template <Record R>
Error read(const nlohmann::json& v, R& out, const std::string& where);

template <class T>
Error read(const nlohmann::json& v, std::optional<T>& out, const std::string& where) {
  T value{};
  if (Error err = read(v, value, where)) return err;
  out = std::move(value);
  return {};
}

template <class T>
Error read(const nlohmann::json& v, std::vector<T>& out, const std::string& where) {
  if (!v.is_array()) return mismatch(where, "a list", v);
  out.clear();
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    T item{};
    if (!v[i].is_null()) {
      if (Error err = read(v[i], item, format("%s[%d]", where, i))) return err;
    }
    out.push_back(std::move(item));
  }
  return {};
}

// An app id goes into URL paths, the project file, the credentials file and
// the terminal: one from a reply must be a plain id (letters, digits, "-"
// and "_"). A blank one is left to the callers, which tell a missing id.
Error checkAppID(const std::string& id, const std::string& where) {
  if (isBlank(id)) return {};
  bool plain = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (plain) return {};
  return errorf("cannot read %s: %q is not a plain app id (letters, digits, - and _)", where, id);
}

// Members are matched by name, an exact match first, else without regard to
// letter case; members the record lacks are ignored.
class Reader {
 public:
  Reader(const nlohmann::json& object, const std::string& where) : object_(object), where_(where) {}

  template <class F>
  void operator()(const char* key, F& field) {
    if (error_) return;
    const nlohmann::json* member = json::findMember(object_, key);
    if (member && !member->is_null()) error_ = read(*member, field, where_ + "." + key);
    if constexpr (std::is_same_v<F, std::string>) {
      if (!error_ && std::string_view(key) == "appid") error_ = checkAppID(field, where_ + "." + key);
    }
  }
  Error error() const { return error_; }

 private:
  const nlohmann::json& object_;
  const std::string& where_;
  Error error_;
};

template <Record R>
Error read(const nlohmann::json& v, R& out, const std::string& where) {
  if (!v.is_object()) return mismatch(where, "an object", v);
  Reader reader(v, where);
  out.fields(reader);
  return reader.error();
}

// ---- Writing. An absent optional writes nothing. ----

std::optional<nlohmann::ordered_json> write(const std::string& v) { return nlohmann::ordered_json(v); }
std::optional<nlohmann::ordered_json> write(int64_t v) { return nlohmann::ordered_json(v); }

template <Record R>
std::optional<nlohmann::ordered_json> write(const R& record);

template <class T>
std::optional<nlohmann::ordered_json> write(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return write(*v);
}

template <class T>
std::optional<nlohmann::ordered_json> write(const std::vector<T>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : list) out.push_back(write(item).value_or(nullptr));
  return out;
}

class Writer {
 public:
  template <class F>
  void operator()(const char* key, const F& field) {
    if (std::optional<nlohmann::ordered_json> value = write(field)) object_[key] = std::move(*value);
  }
  nlohmann::ordered_json take() { return std::move(object_); }

 private:
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

template <Record R>
std::optional<nlohmann::ordered_json> write(const R& record) {
  R copy = record;  // fields() lists members for reading and writing alike
  Writer writer;
  copy.fields(writer);
  return writer.take();
}

}  // namespace

template <class T>
Error decodeData(const nlohmann::json& data, T& out) {
  if (data.is_null()) return {};
  return read(data, out, "data");
}

template <class T>
std::string encodeBody(const T& request) {
  return json::encode(*write(request), 0);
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
template Error decodeData(const nlohmann::json&, VersionQuotaResponse&);
template Error decodeData(const nlohmann::json&, VersionTargetResponse&);
template Error decodeData(const nlohmann::json&, std::vector<VersionTargetResponse>&);
template Error decodeData(const nlohmann::json&, EnsureVersionTargetResponse&);
template Error decodeData(const nlohmann::json&, DownloadURLResponse&);
template Error decodeData(const nlohmann::json&, CreateArtifactUploadResponse&);
template Error decodeData(const nlohmann::json&, UploadCompleteResponse&);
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
