// Links among the application files must stay inside the application
// folder: the update package carries the bytes of a link's target, the zip
// and directory layouts carry the link itself, and a link that leaves the
// folder would dangle on the user's machine.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "packer/build_inputs.h"

namespace qh::packer {
namespace {

std::string realOrAbsolute(const std::string& p) {
  char resolved[PATH_MAX];
  if (::realpath(p.c_str(), resolved)) return resolved;
  return path::absolute(p);
}

}  // namespace

Error refuseLinksOutsideRoot(const std::string& root, const std::vector<std::string>& links) {
  if (links.empty()) return Error();
  const std::string realRoot = realOrAbsolute(root);
  for (const std::string& name : links) {
    const std::string p = path::join(root, name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // The last step of the chain may name its folder through a link of its own.
    const std::string last = linkTarget(p);
    const std::string destination = path::join(realOrAbsolute(path::dir(last)), path::base(last));
    if (!path::isWithin(realRoot, destination)) {
      return errorf("%s is a link to %s, outside source.root", name, destination);
    }
  }
  return Error();
}

}  // namespace qh::packer
