#pragma once
// Putting one local artifact file into a version target of the hosted
// service: what is asked for, what comes back, and how progress is told.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace qh::uploader {

struct UploadOptions {
  std::string FilePath;     // the local file
  std::string Filename;     // the name announced to the service
  std::string PackageType;  // the artifact kind announced: full, update or manifest
  std::string TargetID;     // the version target
};

struct UploadResult {
  std::string URL;                              // never filled
  bool Reused = false;                          // the service already held the file
  std::map<std::string, std::string> Metadata;  // never filled
};

// Bytes read for sending so far and the file size. Called from several part
// workers at once; bytes of a retried part count again, so the first figure
// may pass the second.
using ProgressCallback = std::function<void(int64_t uploaded, int64_t total)>;
// Bytes just read for sending.
using BytesProgressCallback = std::function<void(int64_t bytes)>;
using ChunkUploadProgress = std::function<void(int completedParts, int totalParts, int64_t uploaded)>;

class Uploader {
 public:
  virtual ~Uploader() = default;
  virtual std::string name() const = 0;
  // progress may be empty.
  virtual Result<UploadResult> upload(const Context& ctx, const UploadOptions& options,
                                      const ProgressCallback& progress) = 0;
};

}  // namespace qh::uploader
