#pragma once
// One part of a multipart upload: a PUT of a section of the file to its
// presigned address, straight to the storage (no API client, no token),
// tried again on transient failures.

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "uploader/retry_config.h"
#include "uploader/uploader.h"

namespace qh::uploader {

// The limit of each part request.
inline constexpr std::chrono::seconds kPartRequestTimeout{45};

class ChunkUploader {
 public:
  // http sends the part requests; it must not follow redirects on its own.
  ChunkUploader(std::shared_ptr<net::HTTPClient> http, RetryConfig retry);

  // Sends size bytes of the file from offset; returns the part's tag: the
  // storage's ETag, else the quoted MD5 of the bytes sent. onBytes may be
  // empty.
  Result<std::string> uploadFileSectionWithProgress(const Context& ctx, const std::string& address,
                                                    const std::string& filePath, int64_t offset, int64_t size,
                                                    const BytesProgressCallback& onBytes) const;

 private:
  std::shared_ptr<net::HTTPClient> http_;
  RetryConfig retry_;
};

}  // namespace qh::uploader
