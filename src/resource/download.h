#pragma once
// Fetching from the resource host: JSON documents, files downloaded into a
// folder under a temporary name, and the digest check of cached files.

#include <string>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace qh::resource {

// "server returned error: HTTP %d"; httpStatusCode finds the status again
// through any wrapping (0 when err holds none).
Error httpStatusError(int status);
int httpStatusCode(const Error& err);

// The body of a GET that answered 200. Errors: "request failed: %w" or an
// httpStatusError. ctx cancels the request.
Result<std::string> fetchBody(net::HTTPClient& client, const std::string& url, const Context& ctx);

// Downloads url into a temporary file beside target, which takes target's
// place only when the caller commits it; a failure removes it, also one
// that brings more than announcedSize (see net::limitDownload).
Result<AtomicFile> downloadToTemporary(net::HTTPClient& client, const std::string& url, const std::string& target,
                                       int64_t announcedSize, const Context& ctx);

// 64 lower-case hexadecimal digits of the file's SHA-256.
Result<std::string> calculateSHA256(const std::string& path);

// True when the file open at fd (read from where it stands, path naming it
// in errors) matches sha256 (if given, without regard to case), else md5
// (if given); a file passes unchecked when neither is given.
Result<bool> checkResourceHash(int fd, const std::string& path, const std::string& md5, const std::string& sha256);

}  // namespace qh::resource
