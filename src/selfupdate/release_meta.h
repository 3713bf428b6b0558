#pragma once
// meta.json of one tool release: the default executable, executables per
// platform and architecture, and the resource archive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::selfupdate {

struct CLIFileInfo {
  std::string Name;
  std::string Path;
  std::string MD5;
  int64_t Size = 0;  // announced size in bytes; 0 when not given

  template <class V>
  void fields(V& v) {
    v("name", Name);
    v("path", Path);
    v("md5", MD5);
    v("size", Size);
  }
};

struct CLIArtifactInfo {
  std::string Name;
  std::string Platform;  // empty: any platform
  std::string Arch;
  std::string Path;
  std::string MD5;
  int64_t Size = 0;

  template <class V>
  void fields(V& v) {
    v("name", Name);
    v("platform", Platform);
    v("arch", Arch);
    v("path", Path);
    v("md5", MD5);
    v("size", Size);
  }
};

// The resource archive is described by the same members as an executable.
using CLIResourceInfo = CLIFileInfo;

struct CLIMeta {
  std::string Version;
  CLIFileInfo Executable;
  std::optional<std::vector<CLIArtifactInfo>> Artifacts;
  std::optional<CLIResourceInfo> Resource;

  template <class V>
  void fields(V& v) {
    v("version", Version);
    v("executable", Executable);
    v("artifacts", Artifacts);
    v("resource", Resource);
  }
};

// Members are matched without regard to case; unknown ones are ignored and
// missing ones leave empty values.
Result<CLIMeta> parseCLIMeta(std::string_view text);

// Name trimmed, path normalised as a relative path, MD5 trimmed.
CLIFileInfo normalizeCLIFileInfo(std::string_view name, std::string_view path, std::string_view md5, int64_t size = 0);

// The executable to download for platform and arch: the first artifact of
// platform (or of no platform) and of exactly arch with a path and an MD5,
// else the default executable. An artifact of another platform or another
// processor is never chosen; the default names neither, so its download is
// checked before it replaces anything (checkExecutableFormat).
Result<CLIFileInfo> selectCLIExecutable(const CLIMeta* meta, std::string_view platform, std::string_view arch);

}  // namespace qh::selfupdate
