#pragma once
// AWS Signature Version 4 in its header form: the canonical request, the
// string to sign, the signing-key chain and the signature.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh::provider {

using SignedHeaderValues = std::vector<std::pair<std::string, std::string>>;  // lower-case name, value

// One "name:trimmed value\n" line per header, in the order given.
std::string buildCanonicalHeaders(const SignedHeaderValues& headers);
// The names joined with ";".
std::string signedHeaderList(const SignedHeaderValues& headers);

// Method, path, query, header block, signed-header list and payload hash,
// joined with line feeds.
std::string buildCanonicalRequest(std::string_view method, std::string_view canonicalPath,
                                  std::string_view canonicalQuery, const SignedHeaderValues& headers,
                                  std::string_view payloadHash);

// "<date>/<region>/<service>/aws4_request"
std::string credentialScope(std::string_view date, std::string_view region, std::string_view service);

// "AWS4-HMAC-SHA256", the request time, the scope and the canonical
// request's SHA-256 in hexadecimal, joined with line feeds.
std::string buildStringToSign(std::string_view requestTime, std::string_view scope, std::string_view canonicalRequest);

// HMAC-SHA-256 chain from "AWS4" + secret over the date, region, service
// and "aws4_request"; raw bytes.
std::string deriveAWSV4SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                                  std::string_view service);

// Lower-case hexadecimal HMAC-SHA-256 of the string to sign.
std::string signStringToSign(std::string_view signingKey, std::string_view stringToSign);

}  // namespace qh::provider
