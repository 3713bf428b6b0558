/*
 * Accepts a file when whyUntrustedBelow returns an empty reason; otherwise refuses it, logging the
 * reason if given a logger.
 */
#include "base/found_file.h"

#include "base/format.h"
#include "base/trusted_folder.h"

namespace qh {

bool trustedFoundFile(const std::string& folder, const std::string& file, Logger* log) {
  std::string why = whyUntrustedBelow(folder, file);
  if (why.empty()) return true;
  if (log) log->warn(format("skipping %s found in %s: %s", file, folder, why));
  return false;
}

}  // namespace qh
