#pragma once
// The two edits that write back into the user's project file. A YAML file
// is edited by splicing into its bytes, so everything the edit does not
// touch stays byte for byte; a JSON file is rewritten with sorted members,
// and a member the file spells in other letter case is edited as spelt.
// Only a file source is writable; standard input gives
// ErrProjectConfigNotWritable. The result tells whether the file was
// rewritten.

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/project_file_write.h"
#include "config/project_source.h"

namespace qh::config {

struct WritableProjectConfigFile {
  std::string path;  // the resolved path; edits name the file by it
  std::string data;
  std::string format;
  mode_t permissions = 0644;
};

Result<WritableProjectConfigFile> readWritableProjectConfigFile(const ProjectConfigSource& source);

// Sets publish.cloud.appId to the id and publish.provider to "cloud".
Result<bool> saveProjectAppID(const ProjectConfigSource& source, std::string_view appID);
Result<bool> saveProjectAppID(const ProjectConfigSource& source, std::string_view appID, FileOps& ops);

// Fills package.packerVersion when it is absent, blank or null.
Result<bool> saveProjectPackerVersionIfMissingToSource(const ProjectConfigSource& source, std::string_view version);
Result<bool> saveProjectPackerVersionIfMissingToSource(const ProjectConfigSource& source, std::string_view version,
                                                       FileOps& ops);

// JSON helpers of the edits.
Result<nlohmann::json> decodeProjectJSONConfig(const std::string& path, std::string_view bytes);
Result<nlohmann::json*> ensureJSONMapValue(nlohmann::json& object, std::string_view key);
Result<nlohmann::json*> ensureJSONPublishMapValue(nlohmann::json& object);
Error writeProjectJSON(const std::string& path, const nlohmann::json& object, mode_t permissions, FileOps& ops);

}  // namespace qh::config
