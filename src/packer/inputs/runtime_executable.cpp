// The runtime path of the application executable inside the package.
#include "packer/inputs/runtime_executable.h"

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::packer {

Result<std::string> computeRelativeExecutable(const std::string& executable, const std::string& targetDir) {
  std::string exe = path::toSlash(executable);
  bool ok = false;
  std::string relative = path::rel(path::toSlash(targetDir), exe, &ok);
  if (!ok) relative = path::base(exe);
  // app.dat must never point the launcher outside its application folder.
  if (relative == ".." || relative.starts_with("../") || relative == ".") {
    return errorf("source.executable %s is not inside source.root %s", executable, targetDir);
  }
  return format("%s/%s", "package", relative);
}

}  // namespace qh::packer
