#pragma once
// Names inside a package, as its layout places the application's files and
// the extra files: one cleaning, and what keeps a name from naming a file
// inside the package. Each packer words the refusals its own way.

#include <string>
#include <string_view>

namespace qh::packer {

// Backslashes become slashes, one leading "/" goes, the path is cleaned
// lexically. Not trimmed: spaces at either end belong to the name.
std::string cleanPackagePath(std::string_view name);

enum class PackagePathFault {
  None,
  Empty,       // blank, or "." once cleaned
  LeavesRoot,  // "..", below "..", or absolute
  HasColon,    // a drive letter or a URL
};

// What is wrong with a name cleanPackagePath gave, checked in that order.
PackagePathFault packagePathFault(const std::string& cleaned);

}  // namespace qh::packer
