#include "resource/bundle_meta.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_fields.h"

namespace qh::resource {
namespace {

Result<std::optional<FileInfo>> readFileInfo(const nlohmann::json& meta, std::string_view key) {
  const nlohmann::json* member = json::findMember(meta, key);
  if (!member || member->is_null()) return std::optional<FileInfo>();
  if (Error err = json::requireObject(*member, key)) return err;
  FileInfo info;
  for (auto [name, field] : {std::pair{"name", &info.name}, std::pair{"path", &info.path}, std::pair{"md5", &info.md5},
                             std::pair{"sha256", &info.sha256}}) {
    if (Error err = json::readStringInto(*member, name, key, *field)) return err;
  }
  Result<std::optional<int64_t>> size = json::readInt64(*member, "size", key);
  if (!size.ok()) return size.error();
  info.size = size->value_or(0);
  return std::optional<FileInfo>(std::move(info));
}

}  // namespace

Result<BundleMeta> parseBundleMeta(std::string_view text) {
  Result<nlohmann::json> doc = json::parse(text);
  if (!doc.ok()) return doc.error();
  if (Error err = json::requireObject(*doc, "meta")) return err;
  BundleMeta meta;
  if (Error err = json::readStringInto(*doc, "version", "meta", meta.version)) return err;
  Result<std::optional<FileInfo>> launcher = readFileInfo(*doc, "launcher");
  if (!launcher.ok()) return launcher.error();
  Result<std::optional<FileInfo>> updater = readFileInfo(*doc, "updater");
  if (!updater.ok()) return updater.error();
  meta.launcher = std::move(*launcher);
  meta.updater = std::move(*updater);
  return meta;
}

const std::optional<FileInfo>& selectLauncher(const BundleMeta& meta) { return meta.launcher; }
const std::optional<FileInfo>& selectUpdater(const BundleMeta& meta) { return meta.updater; }

}  // namespace qh::resource
