#pragma once
// The HTTP client on libcurl: TLS, proxies from the environment (proxy.h),
// at most 10 redirects, only http and https, one time limit for each whole
// request, and the request context's cancellation.

#include <chrono>
#include <memory>

#include "net/http_client.h"
#include "net/proxy.h"

namespace qh::net {

inline constexpr int kMaxRedirects = 10;

struct CurlClientOptions {
  // Limit for each whole request, redirects and body included; zero for none.
  std::chrono::milliseconds timeout{0};
  EnvLookup env = processEnv;  // where the proxy settings come from
};

std::shared_ptr<HTTPClient> newCurlClient(CurlClientOptions options = {});

}  // namespace qh::net
