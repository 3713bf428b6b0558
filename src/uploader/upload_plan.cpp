/*
 * Prepares an upload from the local file: its digest, its division into consecutive byte ranges
 * and the quoting of tags. The count and the ranges use the same fallback part size, so they
 * agree.
 */
#include "uploader/upload_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/digest.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"

namespace qh::uploader {

Result<UploadFilePlan> planUploadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  UploadFilePlan plan;
  Result<std::string> md5 = digestOpenFile(fd.get(), path, Digest::Kind::MD5, &plan.Size);
  if (!md5.ok()) return md5.error();
  plan.ETag = hexEncode(*md5);
  return plan;
}

Result<int64_t> countUploadParts(int64_t size, int64_t partSize) {
  if (size < 0) return errorf("invalid file size: %d", size);
  if (partSize <= 0) partSize = kDefaultPartSize;
  // Adding the remainder as a separate term avoids the overflow that rounding size up first could
  // cause. 12 MiB in 5 MiB parts gives 2 + 1 = 3.
  return size / partSize + (size % partSize != 0 ? 1 : 0);
}

Result<std::vector<UploadPart>> buildUploadPartsForSize(int64_t size, int64_t partSize) {
  Result<int64_t> count = countUploadParts(size, partSize);
  if (!count.ok()) return count.error();
  // countUploadParts replaced only its own copy; with a zero here the loop would never advance.
  if (partSize <= 0) partSize = kDefaultPartSize;
  std::vector<UploadPart> parts;
  parts.reserve(static_cast<size_t>(*count));
  for (int64_t offset = 0, number = 1; offset < size; offset += partSize, number++) {
    // For 12 MiB the third part starts at 10 MiB and min cuts it to 2 MiB.
    parts.push_back(UploadPart{number, offset, std::min(partSize, size - offset), ""});
  }
  return parts;
}

std::string calculateEtag(std::string_view bytes) { return md5Hex(bytes); }

std::string formatETag(std::string_view tag) {
  std::string trimmed = trim(tag);
  // front() and back() below need a non-empty string.
  if (trimmed.empty()) return trimmed;
  if (trimmed.front() == '"' && trimmed.back() == '"') return trimmed;
  return "\"" + trimmed + "\"";
}

}  // namespace qh::uploader
