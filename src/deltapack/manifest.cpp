#include "deltapack/manifest.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/whole_file.h"

namespace qh::deltapack {
namespace {

using nlohmann::ordered_json;

// Appends a member without the linear key search of ordered_json's own
// insertion; the keys come unique and sorted from a std::map, and a package
// can hold tens of thousands of files.
void appendMember(ordered_json& object, const std::string& key, ordered_json value) {
  using Members = std::vector<std::pair<const std::string, ordered_json>>;
  static_cast<Members&>(object.get_ref<ordered_json::object_t&>()).emplace_back(key, std::move(value));
}

ordered_json locationJSON(const ChunkLocation& location) {
  ordered_json out = ordered_json::object();
  out["hash"] = location.Hash;
  out["offset"] = location.Offset;
  out["length"] = location.Length;
  if (location.OriginalLength != 0) out["original_length"] = location.OriginalLength;
  return out;
}

ordered_json fileJSON(const FileManifest& file) {
  ordered_json out = ordered_json::object();
  out["path"] = file.Path;
  out["size"] = file.Size;
  out["md5"] = file.MD5;
  ordered_json chunks = ordered_json::array();
  for (uint64_t id : file.Chunks) chunks.push_back(id);
  out["chunks"] = std::move(chunks);
  return out;
}

ordered_json policyJSON(const UpdatePolicy& policy) {
  ordered_json out = ordered_json::object();
  if (!policy.PreservePaths.empty()) out["preservePaths"] = policy.PreservePaths;
  return out;
}

}  // namespace

int64_t systemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

VersionManifest newVersionManifest(const std::string& version, const UnixClock& clock) {
  VersionManifest manifest;
  manifest.Version = version;
  manifest.CreateTime = clock ? clock() : systemUnixSeconds();
  manifest.Policy = UpdatePolicy{};
  return manifest;
}

std::string VersionManifest::toJSON() const {
  ordered_json out = ordered_json::object();
  out["schemaVersion"] = SchemaVersion;
  out["version"] = Version;
  if (!ReleaseID.empty()) out["releaseId"] = ReleaseID;
  out["compressed"] = Compressed;
  ordered_json files = ordered_json::object();
  for (const auto& [key, file] : Files) appendMember(files, key, fileJSON(file));
  out["files"] = std::move(files);
  ordered_json chunks = ordered_json::object();
  for (const auto& [key, location] : Chunks) appendMember(chunks, key, locationJSON(location));
  out["chunks"] = std::move(chunks);
  out["total_size"] = TotalSize;
  out["original_size"] = OriginalSize;
  out["create_time"] = CreateTime;
  if (Policy) out["policy"] = policyJSON(*Policy);
  return json::encode(out, 2);
}

Error VersionManifest::saveJSON(const std::string& path) const { return writeFileAtomic(path, toJSON(), 0644); }

}  // namespace qh::deltapack
