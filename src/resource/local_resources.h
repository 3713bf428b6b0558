#pragma once
// Launcher and updater files taken from local folders instead of the
// resource host: the "dev" bundle in the cache, and named resource files
// for builds that use local resources only.

#include <string>

#include "base/error.h"
#include "resource/bundle_meta.h"

namespace qh::resource {

inline constexpr const char* kResourceDirEnv = "QUILLHAVEN_RESOURCE_DIR";

// The kind's file ("launcher" or "updater") in the cache root's folder for
// version: the one its meta.json names, else the local name or the usual
// names of the kind.
Result<std::string> resolveLocalBundleResource(const std::string& cacheRoot, const std::string& version,
                                               const std::string& localName, const std::string& kind,
                                               BundleSelector selector);

// A named file from QUILLHAVEN_RESOURCE_DIR, else from the dev bundle folder.
Result<std::string> resolveLocalResourcePath(const std::string& cacheRoot, const std::string& name);
Result<std::string> resolveLocalResourcePath(const std::string& name);

}  // namespace qh::resource
