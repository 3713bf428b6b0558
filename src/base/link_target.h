#pragma once
// Where a write through a symbolic link has to go: files replaced by rename
// are replaced at the link's target, so that the link itself stays.

#include <string>

#include "base/error.h"

namespace qh {

// The file that path names once every symbolic link is followed, also when
// the last link dangles (the write then creates its target). The path
// itself when it is no link, and on a loop or an unreadable link.
std::string linkTarget(const std::string& path);

// The path as the system reads it: each ".." leads up from the folder the
// elements before it lead to, links followed, not from the text before it.
// p itself when it holds no ".."; a relative p stays relative (to the
// working directory, which the system names without links).
std::string kernelPath(const std::string& p);

// The target text of the link at path, whatever its length.
Result<std::string> readLinkTarget(const std::string& path);

}  // namespace qh
