// Links among the application files must stay inside the application
// folder: the update package carries the bytes of a link's target, the zip
// and directory layouts carry the link itself, and a link that leaves the
// folder would dangle on the user's machine.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/format.h"
#include "base/path.h"
#include "packer/build_inputs.h"
#include "packer/packers/dir/copy_entry.h"

namespace qh::packer {
namespace {

std::string realOrAbsolute(const std::string& p) {
  char resolved[PATH_MAX];
  if (::realpath(p.c_str(), resolved)) return resolved;
  return path::absolute(p);
}

// Where the link finally leads; for a dangling link, where its own text
// points from the link's folder.
std::string linkDestination(const std::string& link) {
  char resolved[PATH_MAX];
  if (::realpath(link.c_str(), resolved)) return resolved;
  Result<std::string> text = dir::readLinkTarget(link);
  if (!text.ok()) return link;
  if (path::isAbs(*text)) return path::clean(*text);
  return path::join(realOrAbsolute(path::dir(link)), *text);
}

}  // namespace

Error refuseLinksOutsideRoot(const std::string& root, const std::vector<std::string>& files) {
  const std::string realRoot = realOrAbsolute(root);
  for (const std::string& name : files) {
    const std::string p = path::join(root, name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const std::string destination = linkDestination(p);
    if (!path::isWithin(realRoot, destination)) {
      return errorf("%s is a link to %s, outside source.root", name, destination);
    }
  }
  return Error();
}

}  // namespace qh::packer
