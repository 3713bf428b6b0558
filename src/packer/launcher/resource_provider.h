#pragma once
// What the build-input steps need from the launcher-bundle manager: the
// launcher and the updater of a packer version, and the lookup of a file in
// the local resource folders.

#include <sys/stat.h>

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::packer {

class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;
  // Path of a verified cached copy, downloaded first when needed.
  virtual Result<std::string> getLauncher(const std::string& packerVersion) = 0;
  virtual Result<std::string> getUpdater(const std::string& packerVersion) = 0;
  // The named file in the folder of QUILLHAVEN_RESOURCE_DIR, then in the
  // local development launcher-bundle folder.
  virtual Result<std::string> resolveLocalResourcePath(const std::string& name) = 0;
  // A file that one of the above found, open for its copy, so the copy is
  // of what was checked and not of what was put in its place since; info
  // gets its status. Only a regular file opens.
  virtual Result<UniqueFd> openResource(const std::string& path, struct stat& info);
};

}  // namespace qh::packer
