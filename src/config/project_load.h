#pragma once
// Loading the project configuration: read the source, decode, validate,
// resolve. Every call reads the source anew. The keys the schema does not
// know go to unknownKeys when it is given, also when validation then fails.

#include "base/error.h"
#include "config/project_resolved.h"
#include "config/project_schema.h"
#include "config/project_source.h"
#include "config/unknown_keys.h"

namespace qh::config {

Result<QuillhavenConfig> loadProjectConfigDocumentFromSource(const ProjectConfigSource& source,
                                                             std::vector<UnknownKey>* unknownKeys = nullptr);
Result<ResolvedConfig> loadProjectConfigFromSource(const ProjectConfigSource& source,
                                                   std::vector<UnknownKey>* unknownKeys = nullptr);

}  // namespace qh::config
