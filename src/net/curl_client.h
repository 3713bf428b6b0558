#pragma once
// The HTTP client on libcurl: TLS, proxies from the environment (proxy.h),
// only http and https, one time limit for each whole request, a stall limit
// for every request, and the request context's cancellation.
//
// Redirects are followed here, not by libcurl: at most 10; 303, and 301 or
// 302 after a POST, continue as a GET without body; 307 and 308 send the
// method and body again. A redirect to another scheme, host or port drops
// the Authorization and anonymous-token headers; a 307 or 308 there is not
// followed at all when the request carries such a header or a body with
// credentials (Request::credentialsInBody): the request fails instead.

#include <chrono>
#include <memory>

#include "net/http_client.h"
#include "net/proxy.h"

namespace qh::net {

inline constexpr int kMaxRedirects = 10;

// A transfer moving fewer than kStallBytesPerSecond for the stall limit
// (connecting included) fails, with or without a time limit of its own.
inline constexpr long kStallBytesPerSecond = 4;
inline constexpr std::chrono::seconds kDefaultStallLimit{60};

struct CurlClientOptions {
  // Limit for each whole request, redirects and body included; zero for none.
  std::chrono::milliseconds timeout{0};
  EnvLookup env = processEnv;                            // where the proxy settings come from
  std::chrono::seconds stallLimit = kDefaultStallLimit;  // at least 1 s
};

std::shared_ptr<HTTPClient> newCurlClient(CurlClientOptions options = {});

}  // namespace qh::net
