#pragma once
// Loading the project configuration: read the source, decode, validate,
// resolve. Every call reads the source anew.

#include "base/error.h"
#include "config/project_resolved.h"
#include "config/project_schema.h"
#include "config/project_source.h"

namespace qh::config {

Result<QuillhavenConfig> loadProjectConfigDocumentFromSource(const ProjectConfigSource& source);
Result<ResolvedConfig> loadProjectConfigFromSource(const ProjectConfigSource& source);

}  // namespace qh::config
