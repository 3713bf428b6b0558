/*
 * Prepares and removes the scratch folder of a plugin run. Preparing checks the folders, deletes
 * the old workspace, then makes and checks each level again. The returned clean-up repeats the
 * check before it deletes, because the plugin has run by then.
 */
#include "plugin/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/trusted_folder.h"

namespace qh::plugin {
namespace {

// Absent, or a folder that is no link and that no one but the user (and
// root) can change: the plugin leaves the application there for the
// packers.
Error checkWorkspaceFolder(const std::string& workspace, const std::string& folder) {
  struct stat st {};
  // lstat reports on a link itself, where stat would follow it and show the target folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return errorf("failed to access adapter workspace %s: %w", workspace, pathError("lstat", folder, errno));
  }
  if (S_ISLNK(st.st_mode))
    return errorf("refusing adapter workspace %s: %s is a symbolic link, not a folder inside the project", workspace,
                  folder);
  if (!S_ISDIR(st.st_mode)) return errorf("refusing adapter workspace %s: %s is not a folder", workspace, folder);
  if (std::string why = whyOthersCanChange(st, folder); !why.empty())
    return errorf("refusing adapter workspace %s: %s", workspace, why);
  return Error();
}

// The parent is checked on its own because lstat follows links in the leading parts of a path, so
// a linked .quillhaven would go unnoticed when looking at work alone.
Error checkWorkspaceFolders(const std::string& projectDir, const std::string& workspace) {
  if (Error err = checkWorkspaceFolder(workspace, path::join(projectDir, ".quillhaven"))) return err;
  return checkWorkspaceFolder(workspace, workspace);
}

// An existing entry is accepted by mkdir's EEXIST, which says nothing about its kind, so the check
// after it decides whether it can be used.
Error makeWorkspaceFolder(const std::string& workspace, const std::string& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return errorf("failed to create adapter workspace %s: %w", workspace, pathError("mkdir", folder, errno));
  }
  return checkWorkspaceFolder(workspace, folder);
}

}  // namespace

std::string adapterWorkspaceDir(std::string_view projectDir) { return path::join(projectDir, ".quillhaven/work"); }

Result<AdapterWorkspace> prepareAdapterWorkspace(std::string_view projectDir, bool keep, util::Output* out) {
  std::string dir = trim(projectDir);
  if (dir.empty()) return errorf("adapter workspace requires a project directory");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return errorf("failed to access adapter project dir %s: %w", dir, pathError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return errorf("adapter project dir %s is not a directory", dir);

  std::string workspace = adapterWorkspaceDir(dir);
  // Must stay ahead of remove_all, which would otherwise delete through a linked parent folder.
  if (Error err = checkWorkspaceFolders(dir, workspace)) return err;
  std::error_code ec;
  // A workspace that does not exist yet is no error here: remove_all then removes nothing and
  // leaves ec clear.
  std::filesystem::remove_all(workspace, ec);
  if (ec)
    return errorf("failed to reset adapter workspace %s: %w", workspace, pathError("remove", workspace, ec.value()));
  if (Error err = makeWorkspaceFolder(workspace, path::join(dir, ".quillhaven"))) return err;
  if (Error err = makeWorkspaceFolder(workspace, workspace)) return err;

  // A kept workspace gets a function that does nothing, so callers can call cleanup without
  // testing for it.
  AdapterWorkspace result{workspace, [] {}};
  if (!keep) {
    // The plugin ran in between and may have changed the folders.
    result.cleanup = [dir, workspace, out] {
      if (Error err = checkWorkspaceFolders(dir, workspace)) {
        if (out) out->warning(format("%s; left in place", err.message()));
        return;
      }
      // A failed removal is not reported; leftovers are deleted when the next run resets the
      // workspace.
      std::error_code ignored;
      std::filesystem::remove_all(workspace, ignored);
    };
  }
  return result;
}

}  // namespace qh::plugin
