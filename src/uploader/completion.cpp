/*
 * Turns the tags gathered during the transfers into a completion request and repeats that request
 * until the service accepts it, answers with a 4xx code, the context ends or the attempts run out.
 */
#include "uploader/completion.h"

#include "base/format.h"

namespace qh::uploader {

Result<std::vector<service::UploadCompletePart>> buildUploadCompleteParts(const std::vector<UploadPart>& parts,
                                                                          const std::map<int64_t, std::string>& tags) {
  std::vector<service::UploadCompletePart> out;
  out.reserve(parts.size());
  for (const UploadPart& part : parts) {
    auto stored = tags.find(part.Number);
    std::string tag = formatETag(stored != tags.end() ? stored->second : "");
    // A blank stored tag lands here just like an absent one, since formatETag keeps both empty.
    if (tag.empty()) tag = formatETag(part.ETag);
    if (tag.empty()) return errorf("missing etag for part %d", part.Number);
    out.push_back(service::UploadCompletePart{tag, part.Number});
  }
  return out;
}

Error completeUploadWithRetry(const Context& ctx, const service::UploadService& uploads, const RetryConfig& retry,
                              const std::string& uploadID, const std::vector<service::UploadCompletePart>& parts) {
  service::UploadCompleteRequest request{parts};
  Error last;
  for (int i = 0; i <= retry.MaxRetries; i++) {
    // The default config gives six attempts, the last five after waits of 1, 2, 4, 8 and 16 s.
    if (Error err = retry.awaitAttempt(ctx, i)) return err;
    service::Reply<service::UploadCompleteResponse> reply = uploads.completeUpload(ctx, uploadID, request);
    if (!reply.ok()) {
      last = reply.error();
      continue;
    }
    // reply.ok() above tells whether the call itself worked; this asks for the service's own
    // verdict in the decoded reply.
    if (reply->ok()) return Error();
    last = errorf("complete upload failed: %s", service::replyMessage(*reply));
    if (reply->Code >= 400 && reply->Code <= 499) return last;
  }
  return errorf("complete upload failed after %d retries: %w", retry.MaxRetries, last);
}

}  // namespace qh::uploader
