#pragma once
// Choosing a proxy from the environment the way Go's ProxyFromEnvironment
// does: HTTPS_PROXY or https_proxy for https URLs, HTTP_PROXY or http_proxy
// for http URLs (the upper-case name first), no proxy for hosts that
// NO_PROXY or no_proxy names, and never a proxy for loopback addresses.

#include <functional>
#include <string>
#include <string_view>

namespace qh::net {

using EnvLookup = std::function<std::string(const std::string& name)>;

// The process environment.
std::string processEnv(const std::string& name);

// The proxy URL for a request URL, or "" for a direct connection. A proxy
// written without a scheme is taken as http://.
std::string proxyFromEnvironment(std::string_view url, const EnvLookup& env = processEnv);

}  // namespace qh::net
