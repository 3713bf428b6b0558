/*
 * Cleans destination names through the shared package path check, with this packer's own error
 * texts, and tests cleaned names for containment as plain text.
 */
#include "packer/packers/dir/rel_path.h"

#include "packer/inputs/package_path.h"

namespace qh::packer::dir {

Result<std::string> normalizeRelPath(std::string_view name) {
  return checkedPackagePath(name, {.empty = "path is empty",
                                   .leavesRoot = "path escapes output directory",
                                   .hasColon = "path must not contain drive letters or URLs"});
}

bool inFolder(std::string_view name, std::string_view folder) {
  // The slash test keeps "package2/a" out of "package", since index 7 holds "2".
  return name.size() > folder.size() && name[folder.size()] == '/' && name.substr(0, folder.size()) == folder;
}

}  // namespace qh::packer::dir
