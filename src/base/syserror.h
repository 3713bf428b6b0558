#pragma once
// Errors from system calls, worded the way the tool words them everywhere:
// "open /some/path: no such file or directory".

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

// "file does not exist": the cause of every pathError for ENOENT.
extern const Error ErrNotExist;

// strerror's text for err with its first letter in lower case.
std::string errnoText(int err);

// "<op> <path>: <errno text>", or "<op>: <errno text>" when path is empty.
// For ENOENT the error wraps ErrNotExist.
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace qh
