#pragma once
// Where launcher bundles are kept on this machine.

#include <string>

namespace qh::resource {

// .quillhaven-cli in the home folder; when that is unknown, beside the
// running executable; when that is unknown too, in the working directory.
std::string cacheRoot();

// cache/launcher-bundle/windows/x64/<version> below the cache root.
std::string bundleVersionDir(const std::string& cacheRoot, const std::string& version);

}  // namespace qh::resource
