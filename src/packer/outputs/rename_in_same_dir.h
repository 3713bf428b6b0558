#pragma once
// Renaming an artifact inside its own folder without harming anything the
// build reads.

#include <string>
#include <vector>

#include "base/error.h"

namespace qh::packer::outputs {

// The path with its folder resolved through links; the last element is
// kept as it is, so a link is told apart from what it leads to.
std::string physicalPath(const std::string& path);
// The path with every link resolved, the last element too; absolute as it
// stands when it cannot be resolved.
std::string resolvedPath(const std::string& path);

// What a rename must never replace: the files below targetDir that names
// holds (relative to targetDir, not copied: the list must live while it is
// used), then paths.
struct ProtectedPaths {
  ProtectedPaths() = default;
  ProtectedPaths(std::vector<std::string> paths) : paths(std::move(paths)) {}  // NOLINT(google-explicit-constructor)

  std::string targetDir;
  const std::vector<std::string>* names = nullptr;
  std::vector<std::string> paths;
};

// Moves the artifact at path to newName in the same folder and returns the
// new path. Whatever stood at the new name is replaced, except that a build
// input (one of protectedPaths, or a folder holding one) is never replaced,
// and a folder only by a folder artifact. A file whose move fails is copied
// and its source removed.
Result<std::string> renameInSameDir(const std::string& path, const std::string& newName,
                                    const ProtectedPaths& protectedPaths = {});

}  // namespace qh::packer::outputs
