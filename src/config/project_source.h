#pragma once
// Where the project configuration comes from: a file, the default file
// quillhaven.yaml in the working directory, or standard input ("-").

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qh::config {

inline constexpr std::string_view kDefaultProjectConfigFile = "quillhaven.yaml";
inline constexpr std::string_view kStdinDisplayName = "stdin (--config -)";

// The most a project file, pipe or standard input may hold; a project is a
// few KiB.
inline constexpr int64_t kMaxProjectConfigBytes = 4 << 20;

struct ProjectConfigSource {
  std::string Path;                 // the --config value; blank: the default file; "-": standard input
  std::optional<std::string> Data;  // the bytes read from standard input; only with "-"
  Context WaitContext{};            // ends a wait for a pipe's writer or bytes

  bool isStdin() const;
  // The source's name in every message.
  std::string displayName() const;
  // The file to read; fails with "failed to get current directory: %w".
  Result<std::string> resolvedPath() const;
};

// "yaml" or "json": the path's extension first, then the first non-blank byte.
std::string detectProjectConfigFormat(std::string_view path, std::string_view bytes);

struct ProjectConfigText {
  std::string data;
  std::string format;
  std::string displayName;  // set also on failure
  Error error;
};

ProjectConfigText readProjectConfigSource(const ProjectConfigSource& source);

// Reads a whole file (or pipe) of at most kMaxProjectConfigBytes; the wait
// for a pipe's bytes ends with ctx. ENOENT comes back as
// ErrProjectConfigNotFound wrapped as "%w: %s" with the display name; other
// failures as "failed to read project config file %s: %w". A write of the
// file in place that a kill stopped is finished first (in_place_copy.h).
Result<std::string> readProjectConfigFile(const std::string& path, const std::string& displayName, const Context& ctx);

}  // namespace qh::config
