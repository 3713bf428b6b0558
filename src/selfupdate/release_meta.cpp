/*
 * Reads a release's meta.json into a record and picks from it the executable for one platform and
 * architecture. Parsing keeps the values as written; trimming and path normalising wait until
 * selection. Artifacts are tried in the order of the list, and the default executable is the last
 * resort before an error.
 */
#include "selfupdate/release_meta.h"

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "selfupdate/release_paths.h"
#include "util/release_index.h"

namespace qh::selfupdate {
namespace {

bool usable(const CLIFileInfo& info) { return !info.Path.empty() && !info.MD5.empty(); }

CLIFileInfo normalized(const CLIArtifactInfo& artifact) {
  return normalizeCLIFileInfo(artifact.Name, artifact.Path, artifact.MD5, artifact.Size);
}

}  // namespace

Result<CLIMeta> parseCLIMeta(std::string_view text) {
  CLIMeta meta;
  if (Error err = json::decodeRecord(text, meta, "meta")) return err;
  return meta;
}

CLIFileInfo normalizeCLIFileInfo(std::string_view name, std::string_view path, std::string_view md5, int64_t size) {
  return {trim(name), util::normalizeRelativePath(path), trim(md5), size};
}

Result<CLIFileInfo> selectCLIExecutable(const CLIMeta* meta, std::string_view platform, std::string_view arch) {
  if (!meta) return newError("meta is nil");
  std::string wantPlatform = toLower(trim(platform));
  std::string wantArch = normalizeCLIArch(arch);
  if (meta->Artifacts) {
    for (const CLIArtifactInfo& artifact : *meta->Artifacts) {
      std::string artifactPlatform = toLower(trim(artifact.Platform));
      if (!artifactPlatform.empty() && artifactPlatform != wantPlatform) continue;
      // Both sides go through the same normalisation, so an artifact marked x86_64 matches a
      // request for x64: both become amd64.
      if (util::normalizeArch(artifact.Arch, "amd64") != wantArch) continue;
      // A match without a path or an MD5 does not end the search; a later artifact may still be
      // usable.
      if (CLIFileInfo info = normalized(artifact); usable(info)) return info;
    }
  }
  const CLIFileInfo& e = meta->Executable;
  CLIFileInfo fallback = normalizeCLIFileInfo(e.Name, e.Path, e.MD5, e.Size);
  if (usable(fallback)) return fallback;
  return errorf("meta.json has no usable executable for %s/%s", wantPlatform, wantArch);
}

}  // namespace qh::selfupdate
