#pragma once
// Small file-system operations shared by the packaging engine and the
// commands. They hold no state.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qh::util {

// Every non-folder entry below root as a "/"-separated relative path, each
// folder's entries in byte order of their names. Links are listed as they
// are, never followed (root itself may be a link to a folder). An entry
// whose name holds a backslash, or is not valid UTF-8, is an error naming
// it. On the first error the files gathered so far come back with it. The
// links among them also go to links, when given, in the same order.
std::pair<std::vector<std::string>, Error> collectFiles(const std::string& root,
                                                        std::vector<std::string>* links = nullptr);

// Clean absolute path: "path must not be empty"; the extended-length
// prefix and backslashes are removed; relative paths are taken against the
// working directory. A result of PATH_MAX bytes or more is refused.
Result<std::string> normalizePath(std::string_view path);
// normalizePath's result, or path as given when that fails.
std::string normalizedPathOrInput(std::string_view path);
// Removes one leading "\\?\".
std::string stripExtendedPathPrefix(std::string_view path);

// Can be examined (links followed) and is not a folder / is a folder.
bool fileExists(const std::string& path);
bool dirExists(const std::string& path);
// "%s does not exist: %s" (label, path).
Error validateFileExists(const std::string& path, std::string_view label);
// Existence first, then "%s must be a %s file: %s" (label, extension, path);
// the extension is compared without regard to letter case.
Error validateFileExtension(const std::string& path, std::string_view extension, std::string_view label);

// 32 lower-case hexadecimal digits. Only regular files are read: a pipe,
// socket or device is refused instead of blocking on it.
Result<std::string> calculateMD5(const std::string& path);
std::string calculateMD5Bytes(std::string_view bytes);

// Copies the content only (no times or permissions); the destination is
// created with 0666 before the umask, or truncated. Refuses to copy a file
// onto itself and anything that is not a regular file.
Error copyFile(const std::string& source, const std::string& destination);

// copyFile from the regular file already open at input (sourceInfo its
// status, source its name in errors).
Error copyOpenFile(int input, const struct stat& sourceInfo, const std::string& source, const std::string& destination);

// "512 B", "1.5 KB", "3.2 MB", "1.0 GB" with 1024-based units.
std::string formatSize(int64_t bytes);

}  // namespace qh::util
