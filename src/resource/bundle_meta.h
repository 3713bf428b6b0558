#pragma once
// meta.json of one launcher-bundle version: which launcher and updater
// files it holds, where they lie and their digests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::resource {

struct FileInfo {
  std::string name;
  std::string path;  // relative to the folder of the meta.json, forward slashes
  std::string md5;
  std::string sha256;
  int64_t size = 0;  // announced size in bytes; 0 when not given

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("path", path);
    v("md5", md5);
    v("sha256", sha256);
    v("size", size);
  }
};

struct BundleMeta {
  std::string version;
  std::optional<FileInfo> launcher;
  std::optional<FileInfo> updater;

  template <class V>
  void fields(V& v) {
    v("version", version);
    v("launcher", launcher);
    v("updater", updater);
  }
};

// Members are matched without regard to case; unknown members are ignored.
Result<BundleMeta> parseBundleMeta(std::string_view text);

// The entry a bundle kind ("launcher" or "updater") uses.
using BundleSelector = const std::optional<FileInfo>& (*)(const BundleMeta&);
const std::optional<FileInfo>& selectLauncher(const BundleMeta& meta);
const std::optional<FileInfo>& selectUpdater(const BundleMeta& meta);

}  // namespace qh::resource
