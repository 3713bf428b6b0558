#include "packer/packers/dir/rel_path.h"

#include "base/path.h"
#include "base/strings.h"

namespace qh::packer::dir {

Result<std::string> normalizeRelPath(std::string_view name) {
  // Not trimmed: spaces at either end belong to the file's name.
  std::string slashed = path::toSlash(name);
  if (!slashed.empty() && slashed.front() == '/') slashed.erase(0, 1);
  std::string cleaned = path::clean(slashed);
  if (isBlank(cleaned) || cleaned == ".") return newError("path is empty");
  if (cleaned == ".." || cleaned.starts_with("../") || cleaned.starts_with("/")) {
    return newError("path escapes output directory");
  }
  if (cleaned.find(':') != std::string::npos) return newError("path must not contain drive letters or URLs");
  return cleaned;
}

}  // namespace qh::packer::dir
