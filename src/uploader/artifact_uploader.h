#pragma once
// The hosted service's presigned multipart upload of one artifact: ask the
// version target for an upload session (none is needed when the service
// already holds the file), send the parts in parallel straight to their
// presigned addresses, and complete the upload with the part tags.
//
// One uploader serves any number of uploads, one after the other; a failed
// upload just stops (the service is not told).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/curl_client.h"
#include "service/endpoints.h"
#include "uploader/chunk_uploader.h"
#include "uploader/concurrent_uploader.h"
#include "uploader/retry_config.h"
#include "uploader/uploader.h"

namespace qh::uploader {

struct ArtifactUploaderConfig {
  std::optional<service::VersionTargetService> VersionTargetService;  // required
  std::optional<uploader::RetryConfig> RetryConfig;                   // default {5, 1 s, 30 s, 2.0}
  std::optional<uploader::ConcurrentConfig> ConcurrentConfig;         // default {4}
};

class ArtifactUploader : public Uploader {
 public:
  // The parts go through an HTTP client of the uploader's own with a 45 s
  // limit per request and the stall limit given.
  explicit ArtifactUploader(ArtifactUploaderConfig config, std::chrono::seconds stallLimit = net::kDefaultStallLimit);

  std::string name() const override { return "artifact"; }
  Result<UploadResult> upload(const Context& ctx, const UploadOptions& options,
                              const ProgressCallback& progress) override;

 private:
  ArtifactUploaderConfig config_;
  uploader::RetryConfig retry_;
  ChunkUploader chunkUploader_;
  ConcurrentUploader concurrentUploader_;
};

}  // namespace qh::uploader
