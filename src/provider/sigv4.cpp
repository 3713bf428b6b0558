/*
 * Builds the texts and keys of a signature; the caller chains the steps: canonical request, string
 * to sign over its hash, signing key, HMAC. The date, region and service must be the same in
 * credentialScope and deriveAWSV4SigningKey, or the store arrives at another signature.
 */
#include "provider/sigv4.h"

#include "base/digest.h"
#include "base/strings.h"

namespace qh::provider {

std::string buildCanonicalHeaders(const SignedHeaderValues& headers) {
  std::string block;
  // Names are neither sorted nor lower-cased here; the caller must pass them that way, as the
  // signature format demands.
  for (const auto& [name, value] : headers) block += name + ":" + trim(value) + "\n";
  return block;
}

std::string signedHeaderList(const SignedHeaderValues& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return join(names, ";");
}

std::string buildCanonicalRequest(std::string_view method, std::string_view canonicalPath,
                                  std::string_view canonicalQuery, const SignedHeaderValues& headers,
                                  std::string_view payloadHash) {
  // The header block ends in its own line feed, so the join leaves the empty line the format wants
  // before the signed-header list.
  return join({std::string(method), std::string(canonicalPath), std::string(canonicalQuery),
               buildCanonicalHeaders(headers), signedHeaderList(headers), std::string(payloadHash)},
              "\n");
}

std::string credentialScope(std::string_view date, std::string_view region, std::string_view service) {
  return join({std::string(date), std::string(region), std::string(service), "aws4_request"}, "/");
}

std::string buildStringToSign(std::string_view requestTime, std::string_view scope, std::string_view canonicalRequest) {
  return join({"AWS4-HMAC-SHA256", std::string(requestTime), std::string(scope), sha256Hex(canonicalRequest)}, "\n");
}

std::string deriveAWSV4SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                                  std::string_view service) {
  // The raw bytes of each HMAC key the next; hexadecimal in between would give a different key.
  std::string key = hmacSha256("AWS4" + std::string(secret), date);
  key = hmacSha256(key, region);
  key = hmacSha256(key, service);
  return hmacSha256(key, "aws4_request");
}

std::string signStringToSign(std::string_view signingKey, std::string_view stringToSign) {
  return hexEncode(hmacSha256(signingKey, stringToSign));
}

}  // namespace qh::provider
