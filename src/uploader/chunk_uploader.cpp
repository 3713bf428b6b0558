#include "uploader/chunk_uploader.h"

#include <fcntl.h>

#include <cerrno>
#include <functional>

#include "base/digest.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "base/visible_text.h"
#include "net/url.h"
#include "uploader/upload_plan.h"

namespace qh::uploader {
namespace {

// How one attempt ended. httpStatus is set when the storage answered with a
// status outside 200-299 (the error is then "HTTP %d - %s").
struct Attempt {
  std::string tag;
  Error err;
  int httpStatus = 0;
};

bool retryableStatus(int status) { return status == 408 || status == 429 || status >= 500; }

// MD5 of a section as it is read for sending. Pieces read again after the
// transfer started over are skipped, so each byte counts once.
class SectionDigest {
 public:
  void add(int64_t offset, std::string_view bytes) {
    int64_t end = offset + static_cast<int64_t>(bytes.size());
    if (offset > hashed_ || end <= hashed_) return;
    md5_.update(bytes.substr(static_cast<size_t>(hashed_ - offset)));
    hashed_ = end;
  }
  std::string hex() { return md5_.finishHex(); }

 private:
  Digest md5_{Digest::Kind::MD5};
  int64_t hashed_ = 0;
};

// The PUT of one body; no header of ours beyond the content length.
Attempt doUploadBodyWithProgress(net::HTTPClient& http, net::Request request, const std::string& fallbackTag) {
  Result<net::Response> response = http.send(request);
  if (!response.ok()) return {"", errorf("upload failed: %w", response.error())};
  if (response->status < 200 || response->status > 299) {
    return {"", errorf("HTTP %d - %s", response->status, visibleText(response->body)), response->status};
  }
  std::string tag = trim(response->headers.get("ETag"));
  return {tag.empty() ? fallbackTag : tag, Error()};
}

// Attempts 0 .. MaxRetries: transport, file and request failures and the
// statuses 408, 429 and 5xx are tried again after a growing wait; any other
// status ends at once.
Result<std::string> uploadWithRetry(const Context& ctx, const RetryConfig& retry,
                                    const std::function<Attempt()>& attempt) {
  Error last;
  for (int i = 0;; i++) {
    if (i > retry.MaxRetries) return errorf("upload failed after %d retries: %w", retry.MaxRetries, last);
    if (Error err = retry.awaitAttempt(ctx, i)) return err;
    Attempt outcome = attempt();
    if (!outcome.err) return outcome.tag;
    if (outcome.httpStatus != 0 && !retryableStatus(outcome.httpStatus)) return outcome.err;
    last = outcome.err;
  }
}

}  // namespace

ChunkUploader::ChunkUploader(std::shared_ptr<net::HTTPClient> http, RetryConfig retry)
    : http_(std::move(http)), retry_(retry) {}

Result<std::string> ChunkUploader::uploadFileSectionWithProgress(const Context& ctx, const std::string& address,
                                                                 const std::string& filePath, int64_t offset,
                                                                 int64_t size,
                                                                 const BytesProgressCallback& onBytes) const {
  // An address no request can go to stays so: no retry helps.
  if (Error err = net::checkRequestURL(address)) return errorf("failed to create upload request: %w", err);
  return uploadWithRetry(ctx, retry_, [&]() -> Attempt {
    // Held for the attempt so that a file that cannot be opened fails here
    // with its own message, before anything is sent.
    UniqueFd file(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return {"", errorf("failed to open file chunk: %w", pathError("open", filePath, errno))};
    SectionDigest digest;
    net::Request request;
    request.method = "PUT";
    request.url = address;
    request.context = ctx;
    request.followRedirects = false;
    request.onBody = [](std::string_view) { return Error(); };  // a success's body is not needed
    request.bodyFile = net::FileSection{filePath, offset, size};
    request.onBodyFileRead = [&digest, &onBytes](int64_t at, std::string_view bytes) {
      digest.add(at, bytes);
      if (onBytes && !bytes.empty()) onBytes(static_cast<int64_t>(bytes.size()));
    };
    Attempt outcome = doUploadBodyWithProgress(*http_, std::move(request), "");
    if (!outcome.err && outcome.tag.empty()) outcome.tag = formatETag(digest.hex());
    return outcome;
  });
}

}  // namespace qh::uploader
