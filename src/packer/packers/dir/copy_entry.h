#pragma once
// Copying one file or symbolic link into a package layout.
//
// Everything below the layout folder is reached through folder handles
// opened without following links, so an entry can never be written through
// a symbolic link that an earlier entry placed in the same layout (a link
// "package/lib" -> "/etc" followed by "package/lib/passwd" fails instead of
// writing outside the layout).

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "packer/inputs/source_identity.h"

namespace qh::packer::dir {

// An open handle on the layout folder itself.
class LayoutDir {
 public:
  static Result<LayoutDir> open(const std::string& path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  LayoutDir(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

// Copies source (not followed when it is a link) to relName, a clean
// '/'-separated name below the layout. Missing folders on the way are made
// with mode 0755; a folder on the way that is a link fails. A link is
// recreated with the same target text; a regular file gets the source's
// content and permission bits (not its times); anything else fails with
// "unsupported file type: <mode>". With identities, the source is checked
// against its record before and after it is read.
Error copyEntry(const std::string& source, const LayoutDir& layout, const std::string& relName,
                const SourceIdentities* identities = nullptr);

// A mode in the form "drwxr-xr-x": its type letters (d folder, L link,
// D block device, p pipe, S socket, u setuid, g setgid, c character
// device, t sticky; "-" for none) then the nine permission characters.
std::string modeString(unsigned mode);

}  // namespace qh::packer::dir
