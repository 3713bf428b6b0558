/*
 * Reads the session's part addresses from JSON that may hold a list or a single object, trying the
 * list first and the object only when that fails.
 */
#include "uploader/part_urls.h"

#include <optional>
#include <vector>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "service/records.h"

namespace qh::uploader {

Result<std::map<int64_t, std::string>> parseUploadPartURLMap(const service::RawJSON& parts) {
  std::map<int64_t, std::string> urls;
  if (parts.empty()) return urls;
  std::vector<service::UploadPartPresignedURL> list;
  std::optional<service::UploadPartPresignedURL> one;
  Error listError;
  Error parsed = json::readDocument(parts.text, "data", true, [&](const nlohmann::json& value) {
    // A list of parts, else one part.
    listError = service::decodeData(value, list);
    // emplace() leaves a value in place even when decoding fails, so it is reset; below, a filled
    // one means the single form matched.
    if (listError && service::decodeData(value, one.emplace())) one.reset();
    return Error();
  });
  if (parsed) return errorf("failed to serialize upload parts: %w", parsed);
  if (one) {
    if (one->PartNumber > 0 && !isBlank(one->PresignedUrl)) urls[one->PartNumber] = one->PresignedUrl;
    return urls;
  }
  if (listError) return errorf("failed to parse upload parts: %w", listError);
  for (const service::UploadPartPresignedURL& part : list) {
    std::string url = trim(part.PresignedUrl);
    // When a part number occurs twice, the later usable entry replaces the earlier.
    if (part.PartNumber > 0 && !url.empty()) urls[part.PartNumber] = url;
  }
  return urls;
}

}  // namespace qh::uploader
