/*
 * Counts the bytes of each chunk before passing it on, and returns an error in place of the call
 * to the sink once the total exceeds the limit.
 */
#include "net/download_limit.h"

#include <memory>

#include "base/format.h"

namespace qh::net {

BodySink limitDownload(int64_t announcedSize, BodySink sink) {
  bool announced = announcedSize > 0;
  int64_t limit = announced ? announcedSize : kUnannouncedDownloadLimit;
  // On the heap because std::function can be copied, and copies must share one count.
  auto received = std::make_shared<int64_t>(0);
  return [=, sink = std::move(sink)](std::string_view chunk) -> Error {
    *received += static_cast<int64_t>(chunk.size());
    if (*received > limit) {
      if (announced) return errorf("the download is larger than the %d bytes announced for it", limit);
      return errorf("the download is larger than %d MiB, the most taken when no size is announced", limit >> 20);
    }
    return sink(chunk);
  };
}

}  // namespace qh::net
