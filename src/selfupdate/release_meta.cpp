#include "selfupdate/release_meta.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"
#include "selfupdate/release_paths.h"
#include "util/release_index.h"

namespace qh::selfupdate {
namespace {

using Json = nlohmann::json;

Error readSize(const Json& obj, std::string_view where, int64_t& out) {
  Result<std::optional<int64_t>> size = json::readInt64(obj, "size", where);
  if (!size.ok()) return size.error();
  if (*size) out = **size;
  return Error();
}

// The object member key, or nullptr when absent or null.
Result<const Json*> readObject(const Json& obj, std::string_view key) {
  const Json* member = json::findMember(obj, key);
  if (!member || member->is_null()) return static_cast<const Json*>(nullptr);
  if (Error err = json::requireObject(*member, key)) return err;
  return member;
}

Result<CLIArtifactInfo> readArtifact(const Json& item) {
  CLIArtifactInfo artifact;
  if (item.is_null()) return artifact;
  if (Error err = json::requireObject(item, "artifacts[]")) return err;
  for (auto [name, field] :
       {std::pair{"name", &artifact.Name}, std::pair{"platform", &artifact.Platform}, std::pair{"arch", &artifact.Arch},
        std::pair{"path", &artifact.Path}, std::pair{"md5", &artifact.MD5}}) {
    if (Error err = json::readStringInto(item, name, "artifacts[]", *field)) return err;
  }
  if (Error err = readSize(item, "artifacts[]", artifact.Size)) return err;
  return artifact;
}

Result<std::optional<std::vector<CLIArtifactInfo>>> readArtifacts(const Json& doc) {
  using List = std::optional<std::vector<CLIArtifactInfo>>;
  const Json* member = json::findMember(doc, "artifacts");
  if (!member || member->is_null()) return List();
  if (!member->is_array()) return errorf("cannot read meta.artifacts: want a list, got %s", json::typeName(*member));
  std::vector<CLIArtifactInfo> artifacts;
  for (const Json& item : *member) {
    Result<CLIArtifactInfo> artifact = readArtifact(item);
    if (!artifact.ok()) return artifact.error();
    artifacts.push_back(std::move(*artifact));
  }
  return List(std::move(artifacts));
}

bool usable(const CLIFileInfo& info) { return !info.Path.empty() && !info.MD5.empty(); }

CLIFileInfo normalized(const CLIArtifactInfo& artifact) {
  return normalizeCLIFileInfo(artifact.Name, artifact.Path, artifact.MD5, artifact.Size);
}

}  // namespace

Result<CLIMeta> parseCLIMeta(std::string_view text) {
  Result<Json> doc = json::parse(text);
  if (!doc.ok()) return doc.error();
  if (Error err = json::requireObject(*doc, "meta")) return err;
  CLIMeta meta;
  if (Error err = json::readStringInto(*doc, "version", "meta", meta.Version)) return err;

  Result<const Json*> executable = readObject(*doc, "executable");
  if (!executable.ok()) return executable.error();
  if (const Json* e = *executable) {
    for (auto [name, field] : {std::pair{"name", &meta.Executable.Name}, std::pair{"path", &meta.Executable.Path},
                               std::pair{"md5", &meta.Executable.MD5}}) {
      if (Error err = json::readStringInto(*e, name, "executable", *field)) return err;
    }
    if (Error err = readSize(*e, "executable", meta.Executable.Size)) return err;
  }

  Result<std::optional<std::vector<CLIArtifactInfo>>> artifacts = readArtifacts(*doc);
  if (!artifacts.ok()) return artifacts.error();
  meta.Artifacts = std::move(*artifacts);

  Result<const Json*> resource = readObject(*doc, "resource");
  if (!resource.ok()) return resource.error();
  if (const Json* r = *resource) {
    CLIResourceInfo info;
    for (auto [name, field] :
         {std::pair{"name", &info.Name}, std::pair{"path", &info.Path}, std::pair{"md5", &info.MD5}}) {
      if (Error err = json::readStringInto(*r, name, "resource", *field)) return err;
    }
    if (Error err = readSize(*r, "resource", info.Size)) return err;
    meta.Resource = std::move(info);
  }
  return meta;
}

CLIFileInfo normalizeCLIFileInfo(std::string_view name, std::string_view path, std::string_view md5, int64_t size) {
  return {trim(name), util::normalizeRelativePath(path), trim(md5), size};
}

Result<CLIFileInfo> selectCLIExecutable(const CLIMeta* meta, std::string_view platform, std::string_view arch) {
  if (!meta) return newError("meta is nil");
  std::string wantPlatform = toLower(trim(platform));
  std::string wantArch = normalizeCLIArch(arch);
  if (meta->Artifacts) {
    for (const CLIArtifactInfo& artifact : *meta->Artifacts) {
      std::string artifactPlatform = toLower(trim(artifact.Platform));
      if (!artifactPlatform.empty() && artifactPlatform != wantPlatform) continue;
      if (util::normalizeArch(artifact.Arch, "amd64") != wantArch) continue;
      if (CLIFileInfo info = normalized(artifact); usable(info)) return info;
    }
  }
  const CLIFileInfo& e = meta->Executable;
  CLIFileInfo fallback = normalizeCLIFileInfo(e.Name, e.Path, e.MD5, e.Size);
  if (usable(fallback)) return fallback;
  return errorf("meta.json has no usable executable for %s/%s", wantPlatform, wantArch);
}

}  // namespace qh::selfupdate
