/*
 * Picks a content type from a file name alone, without opening the file.
 */
#include "provider/artifact.h"

#include "base/strings.h"

namespace qh::provider {

std::string detectPublishArtifactContentType(std::string_view name) {
  // Cutting at the last separator keeps folder dots out: "v1.2/latest" has no extension, not
  // ".2/latest".
  size_t separator = name.find_last_of("/\\");
  std::string_view base = separator == std::string_view::npos ? name : name.substr(separator + 1);
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : toLower(base.substr(dot));
  if (ext == ".yml" || ext == ".yaml") return "text/yaml; charset=utf-8";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

}  // namespace qh::provider
