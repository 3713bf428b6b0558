/*
 * Uploads one file in parts as an artifact of a version target. It measures the file, opens an
 * upload session with its tag and size, and checks the reply against the local part count before
 * sending anything. The parts then go out concurrently, each leaving a tag in a shared map, and
 * those tags complete the session. A reply without part addresses ends the work early as a reused
 * artifact.
 */
#include "uploader/artifact_uploader.h"

#include <map>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "net/curl_client.h"
#include "uploader/completion.h"
#include "uploader/part_urls.h"
#include "uploader/upload_plan.h"

namespace qh::uploader {
namespace {

// Every part from 1 to count has an address; checked before any list of
// parts is made, so a part count the reply cannot back costs nothing.
Error checkPartURLs(const std::map<int64_t, std::string>& urls, int64_t count) {
  // Stops at the first gap, so even a huge count costs at most one step more than there are
  // addresses. With addresses for 1, 2 and 4 and a count of 4, part 3 is reported.
  for (int64_t number = 1; number <= count; number++) {
    if (!urls.contains(number)) return errorf("missing upload URL for part %d", number);
  }
  return Error();
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. config_
// must precede retry_, and chunkUploader_ must come after retry_ and before concurrentUploader_,
// since each is built from the earlier ones.
ArtifactUploader::ArtifactUploader(ArtifactUploaderConfig config, std::chrono::seconds stallLimit)
    : config_(std::move(config)),
      retry_(config_.RetryConfig.value_or(uploader::RetryConfig{})),
      chunkUploader_(net::newCurlClient({.timeout = kPartRequestTimeout, .stallLimit = stallLimit}), retry_),
      concurrentUploader_(chunkUploader_, config_.ConcurrentConfig.value_or(uploader::ConcurrentConfig{})) {}

Result<UploadResult> ArtifactUploader::upload(const Context& ctx, const UploadOptions& options,
                                              const ProgressCallback& progress) {
  if (!config_.VersionTargetService) return newError("missing VersionTargetService config");
  const service::VersionTargetService& targets = *config_.VersionTargetService;

  Result<UploadFilePlan> plan = planUploadFile(options.FilePath);
  if (!plan.ok()) return errorf("failed to inspect upload file: %w", plan.error());

  service::CreateArtifactUploadRequest request{plan->ETag, options.Filename, options.PackageType, plan->Size};
  auto session = targets.createTargetUploadSession(ctx, options.TargetID, request);
  if (!session.ok()) return errorf("failed to prepare upload: %w", session.error());
  // The call can succeed while the reply itself reports a refusal, so both are checked before Data
  // is used.
  if (!session->ok()) return errorf("failed to prepare upload: %s", service::replyMessage(*session));
  const service::CreateArtifactUploadResponse& reply = session->Data;

  Result<std::map<int64_t, std::string>> urls = parseUploadPartURLMap(reply.Parts);
  if (!urls.ok()) return errorf("failed to parse upload parts: %w", urls.error());
  // Tested before the upload id and part count, so a reuse reply may lack both.
  if (urls->empty()) {
    UploadResult reused;
    reused.Reused = true;
    return reused;
  }

  std::string uploadID = trim(reply.UploadId);
  if (uploadID.empty()) return newError("missing upload_id");
  Result<int64_t> count = countUploadParts(plan->Size, reply.PartSize);
  if (!count.ok()) return errorf("failed to build upload parts: %w", count.error());
  if (*count == 0) return newError("file content is empty; cannot upload");
  // A total of zero, also the default when the member is absent, skips the comparison; 3 local
  // parts against 4 from the service is an error.
  if (reply.TotalParts > 0 && reply.TotalParts != *count) {
    return errorf("part count mismatch: local=%d, server=%d", *count, reply.TotalParts);
  }
  if (Error err = checkPartURLs(*urls, *count)) return err;
  Result<std::vector<UploadPart>> parts = buildUploadPartsForSize(plan->Size, reply.PartSize);
  if (!parts.ok()) return errorf("failed to build upload parts: %w", parts.error());

  std::mutex tagsMu;
  std::map<int64_t, std::string> tags;
  // The callbacks hold references to locals of this call, so they must not run after it returns.
  auto urlFor = [&urls](const Context&, int64_t number) -> Result<std::string> {
    auto found = urls->find(number);
    std::string url = found == urls->end() ? "" : trim(found->second);
    // checkPartURLs tests only that an entry exists; a blank address is caught here.
    if (url.empty()) return errorf("missing upload URL for part %d", number);
    return url;
  };
  auto onPartDone = [&](int64_t number, const std::string& tag) {
    // Parts finish concurrently, and the map must not be changed by two callbacks at once.
    std::lock_guard lock(tagsMu);
    tags[number] = tag;
  };
  ChunkUploadProgress partProgress;
  // Without a caller's callback partProgress stays empty.
  if (progress) partProgress = [&](int, int, int64_t uploaded) { progress(uploaded, plan->Size); };
  if (Error err = concurrentUploader_.uploadFilePartsConcurrently(ctx, options.FilePath, *parts, urlFor, onPartDone,
                                                                  partProgress)) {
    return err;
  }

  auto completeParts = buildUploadCompleteParts(*parts, tags);
  if (!completeParts.ok()) return errorf("failed to build complete upload parts: %w", completeParts.error());
  service::UploadService uploads(targets.client());
  if (Error err = completeUploadWithRetry(ctx, uploads, retry_, uploadID, *completeParts)) return err;
  return UploadResult{};
}

}  // namespace qh::uploader
