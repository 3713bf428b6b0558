#pragma once
// The parts of one file sent by a fixed number of workers. The first part
// that fails for good stops the others; a cancelled context stops them all.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "uploader/chunk_uploader.h"
#include "uploader/upload_plan.h"
#include "uploader/uploader.h"

namespace qh::uploader {

struct ConcurrentConfig {
  int MaxConcurrency = 4;  // part workers; below 1 counts as 1
};

// The presigned address of a part.
using PartURLFunc = std::function<Result<std::string>(const Context& ctx, int64_t partNumber)>;
// Told the tag of each part that went up.
using PartDoneFunc = std::function<void(int64_t partNumber, const std::string& tag)>;

class ConcurrentUploader {
 public:
  ConcurrentUploader(const ChunkUploader& chunkUploader, ConcurrentConfig config)
      : chunkUploader_(chunkUploader), config_(config) {}

  // onPartDone and progress may be empty; both are called from the workers.
  Error uploadFilePartsConcurrently(const Context& ctx, const std::string& filePath,
                                    const std::vector<UploadPart>& parts, const PartURLFunc& urlFor,
                                    const PartDoneFunc& onPartDone, const ChunkUploadProgress& progress) const;

 private:
  const ChunkUploader& chunkUploader_;
  ConcurrentConfig config_;
};

}  // namespace qh::uploader
