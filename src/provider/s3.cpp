/*
 * Publishes artifacts to an S3-compatible store with one signed PUT for each and the feed last.
 * publishToS3 reads the credentials and sets the order; S3ObjectRequest turns an object name into
 * an address with buildS3UploadURL and signs it with signS3Request, and the upload, lookup and
 * delete helpers send what it makes. The signature covers the method, path, host, payload hash and
 * time, so none of these may change once a request is made.
 */
#include "provider/s3.h"

#include <algorithm>
#include <vector>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "net/url.h"
#include "net/url_escape.h"
#include "provider/file_upload.h"
#include "provider/s3_error.h"
#include "provider/sigv4.h"
#include "provider/status_text.h"

namespace qh::provider {
namespace {

constexpr size_t kErrorBodyLimit = 4096;

std::string trimSlashes(std::string_view text) {
  // "//a/b/" becomes "a/b": only the ends are stripped. Text made of slashes alone, or empty text,
  // gives an empty string.
  size_t start = text.find_first_not_of('/');
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of('/');
  return std::string(text.substr(start, end - start + 1));
}

// Blanks go before slashes, because in " /releases/ " the outer blanks would keep the slashes from
// being at the ends.
std::string keyPart(std::string_view text) { return trimSlashes(path::toSlash(trim(text))); }

// The segments as they go into the address: trimmed, blank ones dropped.
std::vector<std::string> keptSegments(const std::vector<std::string>& segments) {
  std::vector<std::string> kept;
  for (const std::string& segment : segments) {
    std::string s = trim(segment);
    if (!s.empty()) kept.push_back(s);
  }
  return kept;
}

Error checkObjectKey(const std::string& key) {
  // Checks the segments as the address will carry them, so " .. " is caught once trimmed. A dot
  // segment could be resolved on the way to a path outside the bucket; "a..b" is an ordinary name
  // and passes.
  std::vector<std::string> segments = keptSegments(split(key, "/"));
  if (segments.empty()) return newError("object key is empty");
  bool dotted =
      std::any_of(segments.begin(), segments.end(), [](const std::string& s) { return s == "." || s == ".."; });
  if (dotted) return errorf("object key %q leaves the bucket root", key);
  return Error();
}

// 2006-01-02T15:04:05Z as 20060102T150405Z.
std::string requestTime(Time now) {
  std::string text = now.inUTC().rfc3339();
  std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
  return text;
}

// One request to the object of name, signed over payloadHash.
struct S3ObjectRequest {
  // These are references, so what they refer to must outlive the object and every make call.
  const Context& ctx;
  const config::ResolvedPublishS3Config& settings;
  const S3Credentials& credentials;
  const std::function<Time()>& now;

  Result<net::Request> make(const std::string& method, const std::string& name, const std::string& payloadHash) const {
    Result<S3UploadURL> address = buildS3UploadURL(settings.Endpoint, settings.Bucket, settings.Prefix, name);
    if (!address.ok()) return errorf("build s3 upload url for %s: %w", name, address.error());
    net::Request request;
    request.method = method;
    request.url = address->url;
    request.context = ctx;
    // The signature covers the host, so a redirect could not be followed
    // with it; the session token must not travel to another host either.
    request.followRedirects = false;
    // The clock is read for each request, so a long upload does not leave the next one with an old
    // timestamp, which S3 would refuse.
    signS3Request(request, *address, payloadHash, settings.Region, credentials, now());
    return request;
  }
};

Error refusal(std::string_view what, const std::string& name, const net::Response& reply) {
  // Cut before it is interpreted, so describeS3ErrorBody gets at most 4096 bytes.
  std::string body = trim(std::string_view(reply.body).substr(0, kErrorBodyLimit));
  return errorf("%s %s failed: %s: %s", what, name, statusLine(reply.status), visibleText(describeS3ErrorBody(body)));
}

Error uploadS3Artifact(const S3ObjectRequest& object, net::HTTPClient& http, util::Output* output,
                       const LocalPublishArtifact& artifact) {
  const std::string& name = artifact.Name;
  Result<int64_t> size = fileSize(artifact.Path);
  if (!size.ok()) return errorf("stat %s: %w", name, size.error());
  // The hash goes into the signature, so the file is read twice: here and again while it is sent.
  // It must not change in between, or the store finds a different digest and refuses the upload.
  Result<std::string> payloadHash = calculateFileSHA256Hex(artifact.Path);
  if (!payloadHash.ok()) return errorf("hash %s: %w", name, payloadHash.error());
  Result<net::Request> put = object.make("PUT", name, *payloadHash);
  if (!put.ok()) return put.error();
  // Can be added after signing because Content-Type is not among the signed headers.
  put->headers.set("Content-Type", artifact.ContentType);
  Result<net::Response> reply = sendFileUpload(http, output, std::move(*put), FileUpload{artifact.Path, name, *size});
  if (!reply.ok()) return reply.error();
  if (!isSuccessStatus(reply->status)) return refusal("upload", name, *reply);
  return Error();
}

// Whether the bucket is known to hold an object under any of the names. A
// store that does not let the publisher read (403) tells nothing.
Result<bool> holdsAny(const S3ObjectRequest& object, net::HTTPClient& http,
                      const std::vector<LocalPublishArtifact>& artifacts) {
  for (const LocalPublishArtifact& artifact : artifacts) {
    // A HEAD has no body, so the signature covers the hash of zero bytes.
    Result<net::Request> head = object.make("HEAD", artifact.Name, sha256Hex(""));
    if (!head.ok()) return head.error();
    Result<net::Response> reply = http.send(*head);
    if (!reply.ok()) return errorf("look up %s: %w", artifact.Name, reply.error());
    // One hit settles the answer. Any other status, 404 and 403 alike, moves on to the next name,
    // while a failed transfer ends the search with an error.
    if (isSuccessStatus(reply->status)) return true;
  }
  return false;
}

Error deleteS3Object(const S3ObjectRequest& object, net::HTTPClient& http, const std::string& name) {
  Result<net::Request> request = object.make("DELETE", name, sha256Hex(""));
  if (!request.ok()) return request.error();
  Result<net::Response> reply = http.send(*request);
  if (!reply.ok()) return errorf("delete %s: %w", name, reply.error());
  // S3 also answers a deletion with 204 when the key does not exist, so a feed that was never
  // published is no failure here.
  if (!isSuccessStatus(reply->status)) return refusal("delete", name, *reply);
  return Error();
}

}  // namespace

Result<S3Credentials> readS3Credentials(const config::ResolvedPublishS3Config& settings, const net::EnvLookup& env) {
  // An unset variable name is not looked up and reads as empty. For the session token that is a
  // valid outcome, since only the two keys are required below.
  auto read = [&](const std::string& name) { return name.empty() ? std::string() : trim(env(name)); };
  S3Credentials credentials{read(settings.AccessKeyEnv), read(settings.SecretKeyEnv), read(settings.SessionTokenEnv)};
  if (credentials.accessKey.empty()) return errorf("missing environment variable: %s", settings.AccessKeyEnv);
  if (credentials.secretKey.empty()) return errorf("missing environment variable: %s", settings.SecretKeyEnv);
  return credentials;
}

Result<std::string> calculateFileSHA256Hex(const std::string& path) {
  Result<std::string> digest = digestFile(path, Digest::Kind::SHA256);
  if (!digest.ok()) return digest.error();
  return hexEncode(*digest);
}

std::string normalizeS3ObjectKey(std::string_view prefix, std::string_view name) {
  std::string p = keyPart(prefix);
  std::string n = keyPart(name);
  if (p.empty()) return n;
  if (n.empty()) return p;
  // "/releases/" and "app.zip" give "releases/app.zip". A ".." that is still at the front after
  // cleaning is left for checkObjectKey to refuse.
  return path::clean(p + "/" + n);
}

std::string joinEscapedURLPath(const std::vector<std::string>& segments) {
  std::vector<std::string> escaped;
  // Escaping each segment by itself keeps the joining slashes as separators. Blank segments
  // vanish, so "a", "" and "b" give "a/b".
  for (const std::string& segment : keptSegments(segments)) escaped.push_back(net::escapeUnreserved(segment));
  return join(escaped, "/");
}

Result<S3UploadURL> buildS3UploadURL(std::string_view endpoint, std::string_view bucket, std::string_view prefix,
                                     std::string_view name) {
  Result<net::URLParts> parts = net::parseHTTPURL(trim(endpoint));
  if (!parts.ok()) return errorf("invalid endpoint: %w", parts.error());
  // Decoded because joinEscapedURLPath escapes the whole path again; otherwise a "%20" in the
  // endpoint would turn into "%2520".
  Result<std::string> endpointPath = net::percentDecode(parts->path);
  if (!endpointPath.ok()) return errorf("invalid endpoint: %w", endpointPath.error());
  std::string key = normalizeS3ObjectKey(prefix, name);
  if (Error err = checkObjectKey(key)) return err;

  std::vector<std::string> segments;
  std::string basePath = trimSlashes(trim(*endpointPath));
  if (!basePath.empty()) segments = split(basePath, "/");
  // The bucket goes into the path, not the host: endpoint path "/store", bucket "files" and key
  // "v1/app.zip" give "/store/files/v1/app.zip".
  segments.emplace_back(bucket);
  for (std::string& segment : split(key, "/")) segments.push_back(std::move(segment));

  S3UploadURL address;
  address.canonicalPath = std::string("/").append(joinEscapedURLPath(segments));
  address.host = parts->hostWithPort();
  // Built from the same host and path strings that are signed, so the address and the signature
  // cannot disagree.
  address.url = parts->scheme + "://" + address.host + address.canonicalPath;
  return address;
}

S3Signature signS3Request(net::Request& request, const S3UploadURL& address, const std::string& payloadHash,
                          std::string_view region, const S3Credentials& credentials, Time now) {
  std::string signingRegion = trim(region).empty() ? "auto" : trim(region);
  S3Signature s;
  s.requestTime = requestTime(now);
  // The first eight characters of "20060102T150405Z" are the day, "20060102". The scope and the
  // signing key must use the same day as the timestamp.
  std::string date = s.requestTime.substr(0, 8);
  // Signature Version 4 wants the signed headers in name order; they are written that way here,
  // and the token appended below also sorts last.
  SignedHeaderValues headers = {
      {"host", address.host}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", s.requestTime}};
  std::string token = trim(credentials.sessionToken);
  if (!token.empty()) headers.emplace_back("x-amz-security-token", token);

  s.scope = credentialScope(date, signingRegion, "s3");
  s.canonicalRequest = buildCanonicalRequest(toUpper(request.method), address.canonicalPath, "", headers, payloadHash);
  s.stringToSign = buildStringToSign(s.requestTime, s.scope, s.canonicalRequest);
  s.signature =
      signStringToSign(deriveAWSV4SigningKey(credentials.secretKey, date, signingRegion, "s3"), s.stringToSign);
  s.authorization = format("AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s", credentials.accessKey,
                           s.scope, signedHeaderList(headers), s.signature);

  // The headers repeat the signed values exactly. The store recomputes the signature from what it
  // receives, so a difference in one of them makes it refuse the request.
  request.headers.set("Host", address.host);
  request.headers.set("X-Amz-Content-Sha256", payloadHash);
  request.headers.set("X-Amz-Date", s.requestTime);
  if (!token.empty()) request.headers.set("X-Amz-Security-Token", token);
  request.headers.set("Authorization", s.authorization);
  return s;
}

Error publishToS3(const Context& ctx, net::HTTPClient& http, util::Output* output,
                  const config::ResolvedPublishS3Config& settings, const std::vector<LocalPublishArtifact>& artifacts,
                  const std::optional<LocalPublishArtifact>& feed, const S3Access& access) {
  Result<S3Credentials> credentials = readS3Credentials(settings, access.env);
  if (!credentials.ok()) return credentials.error();
  // Refers to the local credentials and to access.now, both of which last until this function
  // returns.
  S3ObjectRequest object{ctx, settings, *credentials, access.now};
  if (feed) {
    // A client reads the feed first and then fetches what it names. When
    // this upload replaces objects (the same version again), the old feed
    // goes before any of them, so a run that stops in between leaves no
    // feed, never one naming bytes the bucket no longer holds.
    Result<bool> replaces = holdsAny(object, http, artifacts);
    if (!replaces.ok()) return replaces.error();
    if (*replaces) {
      if (Error err = deleteS3Object(object, http, feed->Name)) {
        return errorf(
            "the old feed %s must go before the files it names are replaced (allow s3:DeleteObject, or publish "
            "another version): %w",
            feed->Name, err);
      }
    }
  }
  for (const LocalPublishArtifact& artifact : artifacts) {
    // Stopping at the first failure keeps the new feed from going up while a file it names is
    // missing.
    if (Error err = uploadS3Artifact(object, http, output, artifact)) return err;
  }
  if (feed) return uploadS3Artifact(object, http, output, *feed);
  return Error();
}

}  // namespace qh::provider
