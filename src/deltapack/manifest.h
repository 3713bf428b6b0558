#pragma once
// The update manifest: every packaged file with its chunk ids, and where each
// distinct chunk lies in the chunk file.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "deltapack/chunk_ids.h"

namespace qh::deltapack {

constexpr int kManifestSchemaVersion = 2;

// Where one distinct chunk's frame lies in the chunk file.
struct ChunkLocation {
  uint64_t Hash = 0;
  int64_t Offset = 0;
  int64_t Length = 0;          // frame length
  int64_t OriginalLength = 0;  // raw length; omitted from JSON when 0
};

// A file's MD5 as its 32 lower-case hexadecimal digits, held in place: a
// manifest of many files keeps no string per digest.
struct FileMD5 {
  std::array<char, 32> digits{};

  // hex: the 32 digits.
  static FileMD5 of(std::string_view hex) {
    FileMD5 md5;
    hex.copy(md5.digits.data(), md5.digits.size());
    return md5;
  }
  std::string_view text() const { return {digits.data(), digits.size()}; }
};

struct FileManifest {
  std::string Path;  // also its key in the manifest
  int64_t Size = 0;
  FileMD5 MD5;
  ChunkIds Chunks;
};

struct UpdatePolicy {
  std::vector<std::string> PreservePaths;
};

// Seconds since 1970-01-01 UTC; injectable so tests get a fixed create_time.
using UnixClock = std::function<int64_t()>;
int64_t systemUnixSeconds();

struct VersionManifest {
  int SchemaVersion = kManifestSchemaVersion;
  std::string Version;
  std::string ReleaseID;  // omitted when empty
  bool Compressed = false;
  // Any order; written in byte order of their paths, and of files with one
  // path only the last.
  std::vector<FileManifest> Files;
  // Each distinct chunk once, in ascending id order; written keyed by
  // hashToString(Hash).
  std::vector<ChunkLocation> Chunks;
  int64_t TotalSize = 0;
  int64_t OriginalSize = 0;
  int64_t CreateTime = 0;
  std::optional<UpdatePolicy> Policy;

  // Two-space indentation, no final newline.
  std::string toJSON() const;
  // The same text handed to sink a piece at a time; the first failure of
  // sink ends the writing and is returned.
  Error writeJSON(const std::function<Error(std::string_view)>& sink) const;
};

VersionManifest newVersionManifest(const std::string& version, const UnixClock& clock = {});

}  // namespace qh::deltapack
