/*
 * Gets build results ready for upload. stageTemporaryPublishArtifacts moves the update and
 * manifest files into a subfolder of the build's temporary folder and rewrites their paths in the
 * result; the setup file stays where it is. collectPublishArtifactsFromPaths then turns paths into
 * a typed list, checking that each one is an existing file. A blank path means the artifact was
 * not built and is passed over in both.
 */
#include "cmd/publish/artifacts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "util/files.h"

namespace qh::cmd::publish {
namespace {

Error removeIfPresent(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
  return Error();
}

// stat follows links, so a link to a file is accepted and a link to a folder is refused.
Error appendPublishArtifact(std::vector<PublishArtifact>& list, const std::string& path, const std::string& type) {
  if (isBlank(path)) return Error();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errorf("artifact does not exist: %s: %w", path, pathError("stat", path, errno));
  }
  if (S_ISDIR(info.st_mode)) return errorf("artifact must be a file, got directory: %s", path);
  list.push_back(PublishArtifact{path, type});
  return Error();
}

}  // namespace

Result<std::string> movePublishArtifactToTemp(const std::string& path, const std::string& dir) {
  if (isBlank(path)) return std::string();
  std::string destination = qh::path::join(dir, qh::path::base(path));
  // Without this check, a file already in place would be deleted by the removal below, which
  // clears the destination first.
  if (qh::path::clean(path) == qh::path::clean(destination)) return path;
  if (Error err = removeIfPresent(destination)) return err;
  if (std::rename(path.c_str(), destination.c_str()) == 0) return destination;
  // Renaming fails across file systems, for one, so the file is copied and the source removed only
  // after the copy succeeded.
  if (Error err = util::copyFile(path, destination)) return err;
  if (std::remove(path.c_str()) != 0) return pathError("remove", path, errno);
  return destination;
}

Error stageTemporaryPublishArtifacts(packer::BuildResult& result) {
  std::string root = trim(result.TempDir);
  if (root.empty()) {
    auto made = makeRunTempDir("quillhaven-publish-");
    if (!made.ok()) return errorf("create temporary publish directory: %w", made.error());
    root = made->first;
    result.TempDir = root;
    // The hold is kept in the result beside the path, so the folder stays held after this function
    // returns.
    result.TempDirHold = std::make_shared<const UniqueFd>(std::move(made->second));
  }
  std::string staging = qh::path::join(root, "publish-artifacts");
  if (Error err = makeDirs(staging, 0755)) return errorf("create temporary publish artifact directory: %w", err);
  Result<std::string> update = movePublishArtifactToTemp(result.UpdatePath, staging);
  if (!update.ok()) return errorf("stage update artifact: %w", update.error());
  // Stored before the manifest is moved, so the result names the file's real place even if the
  // next move fails.
  result.UpdatePath = *update;
  Result<std::string> manifest = movePublishArtifactToTemp(result.ManifestPath, staging);
  if (!manifest.ok()) return errorf("stage manifest artifact: %w", manifest.error());
  result.ManifestPath = *manifest;
  return Error();
}

// The list keeps the order full, update, manifest. One path is enough; three blank ones are an
// error.
Result<std::vector<PublishArtifact>> collectPublishArtifactsFromPaths(const std::string& setup,
                                                                      const std::string& update,
                                                                      const std::string& manifest) {
  std::vector<PublishArtifact> list;
  if (Error err = appendPublishArtifact(list, setup, "full")) return err;
  if (Error err = appendPublishArtifact(list, update, "update")) return err;
  if (Error err = appendPublishArtifact(list, manifest, "manifest")) return err;
  if (list.empty()) return newError("no artifacts to upload");
  return list;
}

}  // namespace qh::cmd::publish
