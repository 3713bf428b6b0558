#pragma once
// The checks that make a project document unusable, run by every load.
// Stops at the first failure; the two sentinels come back unwrapped.

#include <string_view>

#include "base/error.h"
#include "config/project_schema.h"

namespace qh::config {

Error validateProjectConfig(const QuillhavenConfig& document);
Error validateAdapterPluginID(std::string_view id);
Error validatePublishConfig(const QuillhavenConfig& document);
bool hasPublishConfiguration(const QuillhavenConfig& document);
bool isSupportedUpdateMode(std::string_view mode);

}  // namespace qh::config
