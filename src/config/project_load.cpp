/*
 * Chains reading, decoding, validating and resolving; the first step to fail ends the chain and
 * its error goes back to the caller.
 */
#include "config/project_load.h"

#include "base/format.h"
#include "config/project_decode.h"
#include "config/project_defaults.h"
#include "config/project_validate.h"

namespace qh::config {

Result<QuillhavenConfig> loadProjectConfigDocumentFromSource(const ProjectConfigSource& source,
                                                             std::vector<UnknownKey>* unknownKeys) {
  ProjectConfigText text = readProjectConfigSource(source);
  if (text.error) return text.error;
  // Text whose format is not "json" goes to the YAML decoder.
  auto document =
      text.format == "json" ? decodeProjectJSON(text.data, unknownKeys) : decodeProjectYAML(text.data, unknownKeys);
  // Wrapping with %w keeps the decoder's own error in the chain behind the file's name.
  if (!document.ok()) return errorf("failed to parse project config file %s: %w", text.displayName, document.error());
  return document;
}

Result<ResolvedConfig> loadProjectConfigFromSource(const ProjectConfigSource& source,
                                                   std::vector<UnknownKey>* unknownKeys) {
  auto document = loadProjectConfigDocumentFromSource(source, unknownKeys);
  if (!document.ok()) return document.error();
  // Validation comes first, so resolve is given just documents that passed.
  if (Error err = validateProjectConfig(*document)) return err;
  return resolve(*document);
}

}  // namespace qh::config
