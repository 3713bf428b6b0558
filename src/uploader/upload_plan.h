#pragma once
// The local side of an upload: the file's size and MD5, and its cut into
// numbered parts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::uploader {

// The part size when the service names none.
inline constexpr int64_t kDefaultPartSize = 5 * 1024 * 1024;

struct UploadFilePlan {
  int64_t Size = 0;
  std::string ETag;  // the whole file's MD5, lower-case hex, unquoted
};

struct UploadPart {
  int64_t Number = 0;  // from 1
  int64_t Offset = 0;
  int64_t Size = 0;
  std::string ETag;  // empty in a plan
};

// Reads the file once through MD5.
Result<UploadFilePlan> planUploadFile(const std::string& path);

// How many parts of partSize (the default when not positive) cover size
// bytes; "invalid file size: %d" for a negative size.
Result<int64_t> countUploadParts(int64_t size, int64_t partSize);

// Consecutive parts from offset 0, each partSize long but the last; none for
// an empty file.
Result<std::vector<UploadPart>> buildUploadPartsForSize(int64_t size, int64_t partSize);

// MD5 of the bytes, lower-case hex.
std::string calculateEtag(std::string_view bytes);

// An entity tag as a multipart completion wants it: trimmed; empty stays
// empty; kept when it already begins and ends with a double quote, else
// wrapped in double quotes.
std::string formatETag(std::string_view tag);

}  // namespace qh::uploader
