#pragma once
// Finishing a multipart upload: the part list the service checks, and the
// completion call with its retries.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/endpoints.h"
#include "uploader/retry_config.h"
#include "uploader/upload_plan.h"

namespace qh::uploader {

// In part order, each part's quoted tag: the stored one, else the part's
// own; "missing etag for part %d" when it has neither.
Result<std::vector<service::UploadCompletePart>> buildUploadCompleteParts(const std::vector<UploadPart>& parts,
                                                                          const std::map<int64_t, std::string>& tags);

// Sends the completion; failures to send or decode and codes outside 400-499
// are tried again, a 4xx code ends at once.
Error completeUploadWithRetry(const Context& ctx, const service::UploadService& uploads, const RetryConfig& retry,
                              const std::string& uploadID, const std::vector<service::UploadCompletePart>& parts);

}  // namespace qh::uploader
