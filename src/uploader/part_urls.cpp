#include "uploader/part_urls.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "service/records.h"

namespace qh::uploader {

Result<std::map<int64_t, std::string>> parseUploadPartURLMap(const service::RawJSON& parts) {
  std::map<int64_t, std::string> urls;
  if (parts.empty()) return urls;
  Result<nlohmann::json> value = json::parse(parts.text);
  if (!value.ok()) return errorf("failed to serialize upload parts: %w", value.error());

  std::vector<service::UploadPartPresignedURL> list;
  Error listError = service::decodeData(*value, list);
  if (!listError) {
    for (const service::UploadPartPresignedURL& part : list) {
      std::string url = trim(part.PresignedUrl);
      if (part.PartNumber > 0 && !url.empty()) urls[part.PartNumber] = url;
    }
    return urls;
  }
  service::UploadPartPresignedURL one;
  if (service::decodeData(*value, one)) return errorf("failed to parse upload parts: %w", listError);
  if (one.PartNumber > 0 && !isBlank(one.PresignedUrl)) urls[one.PartNumber] = one.PresignedUrl;
  return urls;
}

}  // namespace qh::uploader
