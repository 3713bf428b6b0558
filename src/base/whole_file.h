#pragma once
// Whole-file reading, and writing so that readers see either the old
// content or the new, never a torn one: a temporary file beside the target
// is written, flushed, given its mode and renamed over the target.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

// The file's bytes; errors are "open <path>: ..." or "read <path>: ...",
// and a missing file is(ErrNotExist).
Result<std::string> readWholeFile(const std::string& path);
// The rest of an open file; errors are "read <name>: ...". With maxBytes the
// read stops once it holds more than that, so a result longer than the bound
// says the file is larger, by the bytes it read so far.
Result<std::string> readRest(int fd, const std::string& name, std::optional<int64_t> maxBytes = std::nullopt);

// The file gets exactly the permission bits given (the process umask does
// not apply), also when it replaces a file with other bits. On failure the
// target is untouched and the temporary file is removed.
Error writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace qh
