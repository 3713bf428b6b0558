/*
 * Sends the parts of one file from several workers that share an atomic index into the part list.
 * Each worker claims a part, asks for its address, sends it, hands over its tag and then counts it
 * as completed. The first failure is kept and cancels a child context, which the other workers
 * check before claiming more work and pass to their transfers.
 */
#include "uploader/concurrent_uploader.h"

#include <atomic>
#include <mutex>

#include "base/format.h"
#include "util/threads.h"

namespace qh::uploader {
namespace {

// Keeps the first error offered; later ones are dropped.
class FirstError {
 public:
  // True when this error was the one kept.
  bool offer(Error err) {
    std::lock_guard lock(mu_);
    if (err_) return false;
    err_ = std::move(err);
    return true;
  }
  Error take() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  Error err_;
};

}  // namespace

Error ConcurrentUploader::uploadFilePartsConcurrently(const Context& ctx, const std::string& filePath,
                                                      const std::vector<UploadPart>& parts, const PartURLFunc& urlFor,
                                                      const PartDoneFunc& onPartDone,
                                                      const ChunkUploadProgress& progress) const {
  if (parts.empty()) return Error();
  // Cancelling the child stops the sibling workers while the caller's own context stays live.
  auto cancellable = withCancel(ctx);
  const Context child = cancellable.first;
  const std::function<void()> cancel = cancellable.second;
  const int totalParts = static_cast<int>(parts.size());
  // The queue holds every part from the start, in part order; workers take
  // the next one until none is left or the upload is stopped.
  std::atomic<size_t> next{0};
  std::atomic<int32_t> completed{0};
  std::atomic<int64_t> uploaded{0};
  FirstError failure;

  auto fail = [&](Error err) {
    // The error is stored before the cancel, so the cancellation errors it causes in other workers
    // come second and are dropped.
    if (failure.offer(std::move(err))) cancel();
  };
  auto worker = [&]() {
    for (;;) {
      if (child.done()) return;
      // fetch_add hands each index to one worker only; the index may run past the end, which the
      // next line catches.
      size_t index = next.fetch_add(1);
      if (index >= parts.size()) return;
      const UploadPart& part = parts[index];
      Result<std::string> address = urlFor(child, part.Number);
      if (!address.ok()) {
        return fail(errorf("failed to get upload URL for chunk %d: %w", part.Number, address.error()));
      }
      auto onBytes = [&](int64_t n) {
        // fetch_add returns the old value, hence the added n. Workers report without a lock, so a
        // smaller total can arrive after a larger one.
        int64_t total = uploaded.fetch_add(n) + n;
        if (progress) progress(completed.load(), totalParts, total);
      };
      Result<std::string> tag =
          chunkUploader_.uploadFileSectionWithProgress(child, *address, filePath, part.Offset, part.Size, onBytes);
      if (!tag.ok()) return fail(errorf("failed to upload chunk %d: %w", part.Number, tag.error()));
      if (onPartDone) onPartDone(part.Number, *tag);
      int32_t done = completed.fetch_add(1) + 1;
      if (progress) progress(done, totalParts, uploaded.load());
    }
  };

  Error started = util::runOnThreads(
      std::max(config_.MaxConcurrency, 1), [&](int) { worker(); }, cancel);
  cancel();
  // A part's failure outranks the context's error; the latter matters when the workers stopped
  // between parts and recorded nothing.
  if (Error err = failure.take()) return err;
  if (Error err = ctx.err()) return err;
  return started;
}

}  // namespace qh::uploader
