#include "plugin/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"

namespace qh::plugin {

std::string adapterWorkspaceDir(std::string_view projectDir) { return path::join(projectDir, ".quillhaven/work"); }

Result<AdapterWorkspace> prepareAdapterWorkspace(std::string_view projectDir, bool keep) {
  std::string dir = trim(projectDir);
  if (dir.empty()) return errorf("adapter workspace requires a project directory");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return errorf("failed to access adapter project dir %s: %w", dir, pathError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return errorf("adapter project dir %s is not a directory", dir);

  std::string workspace = adapterWorkspaceDir(dir);
  std::error_code ec;
  std::filesystem::remove_all(workspace, ec);
  if (ec)
    return errorf("failed to reset adapter workspace %s: %w", workspace, pathError("remove", workspace, ec.value()));
  if (Error err = makeDirs(workspace, 0755)) return errorf("failed to create adapter workspace %s: %w", workspace, err);

  AdapterWorkspace result{workspace, [] {}};
  if (!keep) {
    result.cleanup = [workspace] {
      std::error_code ignored;
      std::filesystem::remove_all(workspace, ignored);
    };
  }
  return result;
}

}  // namespace qh::plugin
