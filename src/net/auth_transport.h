#pragma once
// Putting the service's credentials on outgoing requests. The token
// appliers write the bearer header (and, for the anonymous publisher
// session, its two token headers); AuthenticatedHTTPClient sends every
// request with one fixed token and never recovers from a refusal.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace qh::net {

// The time limit of each request to the service API.
inline constexpr std::chrono::milliseconds kServiceRequestLimit{30000};

// Puts a token on a request.
using AuthTokenApplier = std::function<void(Request& request, const std::string& token)>;

// "Authorization: Bearer <token>", replacing an earlier one; an empty token
// leaves the request untouched.
void applyBearerToken(Request& request, const std::string& token);

// X-Anonymous-Token and X-Anonymous-Session-Token, both carrying the token;
// nothing for an empty token.
std::vector<std::pair<std::string, std::string>> anonymousTokenHeaders(const std::string& token);

// The bearer header plus both anonymous headers, for a non-empty token.
AuthTokenApplier anonymousTokenApplier();

// The request's own limit when it has a shorter one, else limit.
std::chrono::milliseconds shorterLimit(std::chrono::milliseconds own, std::chrono::milliseconds limit);

struct AuthenticatedOptions {
  AuthTokenApplier tokenApplier = applyBearerToken;
  // Set after the token, so a header here wins over the applier's of the
  // same name; an entry with an empty value is not sent.
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds timeout = kServiceRequestLimit;
};

class AuthenticatedHTTPClient : public HTTPClient {
 public:
  // client must outlive this transport.
  AuthenticatedHTTPClient(HTTPClient& client, std::string token, AuthenticatedOptions options = {});

  // Sends through the inner client; a refusal comes back like any response.
  Result<Response> send(const Request& request) override;

 private:
  HTTPClient& client_;
  const std::string token_;
  const AuthenticatedOptions options_;
};

}  // namespace qh::net
