/*
 * Turns a ProjectConfigSource into text plus its format. readProjectConfigSource takes standard
 * input from Data, which the caller has already read, and otherwise resolves a path and reads the
 * file. Both ways end in format detection, and failures travel in the result's error field next to
 * the display name.
 */
#include "config/project_source.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/format.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "config/errors.h"
#include "config/in_place_copy.h"

namespace qh::config {

bool ProjectConfigSource::isStdin() const { return trim(Path) == "-"; }

std::string ProjectConfigSource::displayName() const {
  if (isStdin()) return std::string(kStdinDisplayName);
  std::string path = trim(Path);
  return path.empty() ? std::string(kDefaultProjectConfigFile) : path;
}

Result<std::string> ProjectConfigSource::resolvedPath() const {
  std::string path = trim(Path);
  // "-" falls through to the default file here, so callers have to test isStdin first, as
  // readProjectConfigSource does.
  if (!path.empty() && path != "-") return path;
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer))
    return errorf("failed to get current directory: %w", pathError("getwd", "", errno));
  return std::string(buffer) + "/" + std::string(kDefaultProjectConfigFile);
}

std::string detectProjectConfigFormat(std::string_view path, std::string_view bytes) {
  size_t dot = path.rfind('.');
  std::string ext;
  // A dot followed by a separator belongs to a folder: "conf.d/project" has no extension, while
  // "conf.d/project.JSON" gives ".json".
  if (dot != std::string_view::npos && path.find_first_of("/\\", dot) == std::string_view::npos)
    ext = toLower(trim(path.substr(dot)));
  // A known extension wins over the content, so a .yml file that starts with "{" is still YAML.
  if (ext == ".yml" || ext == ".yaml") return "yaml";
  if (ext == ".json") return "json";
  std::string content = trim(bytes);
  return !content.empty() && (content[0] == '{' || content[0] == '[') ? "json" : "yaml";
}

Result<std::string> readProjectConfigFile(const std::string& path, const std::string& displayName, const Context& ctx) {
  // Has to run before the read, which could otherwise return new bytes followed by old ones.
  putBackTornFile(path);
  Result<std::string> data = readBoundedPath(path, kMaxProjectConfigBytes, ctx);
  if (data.ok()) return data;
  if (is(data.error(), ErrNotExist)) return errorf("%w: %s", ErrProjectConfigNotFound, displayName);
  return errorf("failed to read project config file %s: %w", displayName, data.error());
}

ProjectConfigText readProjectConfigSource(const ProjectConfigSource& source) {
  ProjectConfigText out;
  out.displayName = source.displayName();
  if (source.isStdin()) {
    if (!source.Data) {
      out.error = errorf("failed to read project config from %s: stdin data is unavailable", out.displayName);
    } else if (isBlank(*source.Data)) {
      // Blank standard input is refused here; a blank file is passed on to the decoder.
      out.error = errorf("failed to read project config from %s: config is empty", out.displayName);
    } else {
      out.data = *source.Data;
      // "-" has no extension, so the first non-blank byte decides.
      out.format = detectProjectConfigFormat("-", out.data);
    }
    return out;
  }
  auto path = source.resolvedPath();
  if (!path.ok()) {
    out.error = path.error();
    return out;
  }
  auto data = readProjectConfigFile(*path, out.displayName, source.WaitContext);
  if (!data.ok()) {
    out.error = data.error();
    return out;
  }
  out.data = std::move(*data);
  out.format = detectProjectConfigFormat(*path, out.data);
  return out;
}

}  // namespace qh::config
