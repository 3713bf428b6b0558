#pragma once
// Shared by the fuzz targets: the input as text, a private scratch folder
// for targets that work on files, and the way a target reports a broken
// promise of the code under test (it aborts, which the fuzzer and the
// replay both count as a failure).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/temp_files.h"
#include "base/whole_file.h"

namespace qh::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// Removed when the process ends normally.
inline const std::string& scratchFolder() {
  static RemoveAllOnExit folder(makeTempDir("", "qh-fuzz-*").value());
  return folder.path();
}

// The path of a scratch file that now holds bytes.
inline std::string scratchFile(const std::string& name, std::string_view bytes) {
  std::string path = scratchFolder() + "/" + name;
  if (Error err = writeFileAtomic(path, bytes, 0644)) fail(err.message());
  return path;
}

}  // namespace qh::fuzz
