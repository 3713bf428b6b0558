#pragma once
// The checks that make a project document unusable, run by every load.
// Stops at the first failure; the two sentinels come back unwrapped.

#include <string_view>

#include "base/error.h"
#include "config/project_resolved.h"
#include "config/project_schema.h"

namespace qh::config {

Error validateProjectConfig(const QuillhavenConfig& document);
Error validateAdapterPluginID(std::string_view id);
Error validatePublishConfig(const QuillhavenConfig& document);
bool hasPublishConfiguration(const QuillhavenConfig& document);
bool isSupportedUpdateMode(std::string_view mode);

// What a command that builds needs beyond a project that loads: the
// package.name that every artifact's file name starts with. Checked on the
// configuration the build gets, after an adapter plugin has filled it.
Error validateBuildProjectConfig(const ResolvedConfig& config);

}  // namespace qh::config
