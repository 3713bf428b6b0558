#pragma once
// What a decoded project file says, as a JSON object of its schema keys:
// every key that is present, with its value; records as objects. Two files
// say the same when their contents are equal, however each is written.

#include <nlohmann/json.hpp>

#include "config/project_schema.h"

namespace qh::config {

nlohmann::json projectContent(QuillhavenConfig config);

}  // namespace qh::config
