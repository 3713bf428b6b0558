#pragma once
// Publishing to an S3-compatible object store: one PUT per artifact,
// addressed path-style under the endpoint and bucket, signed with AWS
// Signature Version 4 over the file's SHA-256. Credentials come from the
// environment variables the project names.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "config/project_resolved.h"
#include "net/http_client.h"
#include "net/proxy.h"
#include "provider/artifact.h"
#include "util/output.h"

namespace qh::provider {

struct S3Access {
  net::EnvLookup env = net::processEnv;                    // where the credential variables are read
  std::function<Time()> now = [] { return Time::now(); };  // the signing clock
};

// Uploads the artifacts in list order and then the feed, which names them;
// stops at the first failure, leaving the objects stored before it. When
// any artifact's object is already there, the old feed is deleted first.
// Without an output nothing is shown.
Error publishToS3(const Context& ctx, net::HTTPClient& http, util::Output* output,
                  const config::ResolvedPublishS3Config& settings, const std::vector<LocalPublishArtifact>& artifacts,
                  const std::optional<LocalPublishArtifact>& feed, const S3Access& access = {});

struct S3Credentials {
  std::string accessKey;
  std::string secretKey;
  std::string sessionToken;  // empty for none
};

// The credentials from the variables the settings name; a missing key or
// secret fails with "missing environment variable: <name>".
Result<S3Credentials> readS3Credentials(const config::ResolvedPublishS3Config& settings,
                                        const net::EnvLookup& env = net::processEnv);

// SHA-256 of the whole file as 64 lower-case hexadecimal digits.
Result<std::string> calculateFileSHA256Hex(const std::string& path);

// Prefix and name trimmed, "\" as "/", outer "/" removed, joined with "/"
// and cleaned.
std::string normalizeS3ObjectKey(std::string_view prefix, std::string_view name);

struct S3UploadURL {
  std::string url;            // scheme, host and the canonical path; no query
  std::string canonicalPath;  // "/" and the encoded segments
  std::string host;           // with the port when the endpoint has one
};

// The endpoint's path, the bucket and the object key as segments, each
// encoded the way Signature Version 4 signs it. Refuses an endpoint that is
// no http or https URL with a host, and a key that is empty or has a "." or
// ".." segment (the request would address something other than the object).
Result<S3UploadURL> buildS3UploadURL(std::string_view endpoint, std::string_view bucket, std::string_view prefix,
                                     std::string_view name);

// Trimmed segments, blank ones dropped, each encoded, joined with "/".
std::string joinEscapedURLPath(const std::vector<std::string>& segments);

// What the signature was made of, for tests and diagnostics.
struct S3Signature {
  std::string requestTime;  // 20060102T150405Z
  std::string scope;
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;
  std::string authorization;
};

// Signs host, payload hash, request time and, when there is one, the
// session token, and sets those headers and Authorization on the request.
// A blank region signs as "auto".
S3Signature signS3Request(net::Request& request, const S3UploadURL& address, const std::string& payloadHash,
                          std::string_view region, const S3Credentials& credentials, Time now);

}  // namespace qh::provider
