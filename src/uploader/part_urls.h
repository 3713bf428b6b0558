#pragma once
// The presigned part addresses of an upload session's reply.

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "service/client.h"

namespace qh::uploader {

// Part number to address, from a list of {part_number, presigned_url}, or one
// such object, or nothing. Entries with a number below 1 or a blank address
// are left out; an empty map means the service already holds the file.
Result<std::map<int64_t, std::string>> parseUploadPartURLMap(const service::RawJSON& parts);

}  // namespace qh::uploader
