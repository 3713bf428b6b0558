/*
 * Provides a fallback logger shared by callers that pass none, and the removal of a build's
 * temporary directory.
 */
#include "packer/types.h"

#include <filesystem>

namespace qh::packer {

const Error ErrSigningInput = newError("signing input");

Logger& ensureLogger(Logger* logger) {
  static NopLogger silent;
  return logger ? *logger : silent;
}

void BuildResult::cleanup() {
  if (TempDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(TempDir, ignored);
  // Clearing the path turns a second call into a no-op.
  TempDir.clear();
}

}  // namespace qh::packer
