#pragma once
// Names inside a package, as its layout places the application's files and
// the extra files: one cleaning, and what keeps a name from naming a file
// inside the package. Each packer words the refusals its own way.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::packer {

// Backslashes become slashes, one leading "/" goes, the path is cleaned
// lexically; a name left empty stays empty. Not trimmed: spaces at either
// end belong to the name.
std::string cleanPackagePath(std::string_view name);

// Whether a cleaned name names nothing: ".", or only blanks and slashes.
bool namesNothing(std::string_view cleaned);
// Whether a cleaned name leads out of the package: "..", below "..", or
// absolute.
bool leavesPackage(std::string_view cleaned);

// What a layout says of a name that cannot name a file inside its package.
struct PackagePathRefusals {
  const char* empty;       // names nothing once cleaned
  const char* leavesRoot;  // "..", below "..", or absolute
  const char* hasColon;    // a drive letter or a URL
};

// The name cleaned by cleanPackagePath, or the refusal of its first fault,
// checked in the order above.
Result<std::string> checkedPackagePath(std::string_view name, const PackagePathRefusals& refusals);

}  // namespace qh::packer
