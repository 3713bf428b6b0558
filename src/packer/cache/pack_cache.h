#pragma once
// The pack cache: one JSON record in the output directory naming the
// artifacts of the last fresh build and the signature they were built for.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_record.h"
#include "base/logger.h"
#include "packer/types.h"

namespace qh::packer {

inline constexpr const char* kPackCacheFileName = ".quillhaven-pack-cache.json";
// Where a recorded manifest that the caller did not keep waits for the next
// hit, beside the record.
inline constexpr const char* kPackCacheManifestCopyName = ".quillhaven-pack-cache.manifest.json";

struct PackCacheArtifact {
  std::string name, md5;
  int64_t size = 0;
  int64_t modTimeUnixNano = 0;
  // Base64 SHA-512 when the build took it; written only then.
  std::string sha512;

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("md5", md5);
    v("size", size);
    v("modtime_unix_nano", modTimeUnixNano);
    v("sha512", sha512, json::Member::omitEmpty);
  }
};

struct PackCacheFile {
  int64_t schema = 2;
  std::string signature, createdAt;
  std::string goos = "windows", goarch = "amd64";
  PackCacheArtifact setup, update, manifest;
  // The release id the manifest holds; written only when not empty.
  std::string releaseID;

  template <class V>
  void fields(V& v) {
    v("schema", schema);
    v("signature", signature);
    v("created_at", createdAt);
    v("goos", goos);
    v("goarch", goarch);
    v("artifacts", Artifacts{setup, update, manifest});
    v("release_id", releaseID, json::Member::omitEmpty);
  }

 private:
  // The three artifacts, one object in the file.
  struct Artifacts {
    PackCacheArtifact &setup, &update, &manifest;

    template <class V>
    void fields(V& v) {
      v("setup", setup);
      v("update", update);
      v("manifest", manifest);
    }
  };
};

// "1", "true", "yes", "on" → true; "0", "false", "no", "off" → false
// (trimmed, any case); anything else → nullopt.
std::optional<bool> parseEnvBool(const char* name);

// Whether the cache is used for a build of the given setup target.
bool packCacheEnabled(const std::string& setupTarget);

std::string packCachePath(const std::string& outputDir);
Result<PackCacheFile> readPackCache(const std::string& outputDir);
Error writePackCache(const std::string& outputDir, PackCacheFile record);

// The recorded artifacts, when the record's signature matches and all three
// are still there unchanged, each a regular file of outputDir itself (a name
// that leads elsewhere, or to a link, is a miss). The manifest may be the
// copy set aside; with manifestWanted it is first moved back to its own
// name. A record that someone but the running user or root could have
// written is passed over with a warning naming it; one that is not a
// regular file is an error naming it.
Result<std::optional<BuildResult>> tryReusePackCache(const std::string& outputDir, const std::string& signature,
                                                     const std::string& tempDir, bool manifestWanted, Logger& logger);

// Takes the manifest out of the output directory: the manifest the record
// names is set aside for the next hit, any other is removed.
void setManifestAside(const std::string& outputDir, const std::string& manifestPath);

// The record of a fresh build, its artifacts described where they are.
PackCacheFile packCacheRecord(const std::string& signature, const BuildResult& result);
// Writes the record (when it has a signature); a failure is only a warning.
void recordPackCache(const std::string& outputDir, PackCacheFile record, Logger& logger);
void recordPackCache(const std::string& outputDir, const std::string& signature, const BuildResult& result,
                     Logger& logger);

}  // namespace qh::packer
