#include "net/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "net/url.h"

namespace qh::net {
namespace {

// Where a request goes: the scheme, the host in lower case (an IPv6
// address without brackets) and the port, the scheme's own when the URL
// names none. All empty when the URL does not parse.
struct Target {
  std::string scheme;
  std::string host;
  std::string port;
};

Target parseTarget(std::string_view url) {
  Result<URLParts> parts = parseURL(url);
  if (!parts.ok()) return {};
  return {parts->scheme, toLower(parts->host), parts->portOrDefault()};
}

// The address bytes of an IPv4 or IPv6 literal; empty when not one.
std::string ipBytes(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
  return "";
}

bool inCIDR(const std::string& ip, const std::string& cidr) {
  size_t slash = cidr.find('/');
  std::string net = ipBytes(cidr.substr(0, slash));
  char* end = nullptr;
  long bits = std::strtol(cidr.c_str() + slash + 1, &end, 10);
  if (net.empty() || net.size() != ip.size() || *end != '\0' || bits < 0 || bits > static_cast<long>(8 * ip.size())) {
    return false;
  }
  for (long i = 0; i < bits; i++) {
    unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((ip[i / 8] & mask) != (net[i / 8] & mask)) return false;
  }
  return true;
}

// One NO_PROXY entry: "*", an IP, a CIDR block, or a host or domain with an
// optional port ("example.com" also matches its subdomains, ".example.com"
// and "*.example.com" only those).
bool entryMatches(std::string entry, const Target& t, const std::string& ip) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string::npos) return !ip.empty() && inCIDR(ip, entry);
  if (std::string entryIP = ipBytes(entry); !entryIP.empty()) return entryIP == ip;
  std::string port;
  if (size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos) {
    port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  if (entry.starts_with("[") && entry.ends_with("]")) entry = entry.substr(1, entry.size() - 2);
  if (std::string entryIP = ipBytes(entry); !entryIP.empty()) return entryIP == ip && (port.empty() || port == t.port);
  if (entry.starts_with("*.")) entry.erase(0, 1);
  bool matchesItself = !entry.starts_with(".");
  if (matchesItself) entry = "." + entry;
  bool hostMatches = t.host.ends_with(entry) || (matchesItself && t.host == entry.substr(1));
  return hostMatches && (port.empty() || port == t.port);
}

std::string firstSet(const EnvLookup& env, const char* upper, const char* lower) {
  std::string value = env(upper);
  return value.empty() ? env(lower) : value;
}

}  // namespace

std::string processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

std::string proxyFromEnvironment(std::string_view url, const EnvLookup& env) {
  Target t = parseTarget(url);
  std::string proxy;
  if (t.scheme == "https")
    proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
  else if (t.scheme == "http")
    proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
  proxy = trim(proxy);
  if (proxy.empty() || t.host.empty() || isLoopbackHost(t.host)) return "";
  std::string ip = ipBytes(t.host);
  for (const std::string& raw : split(firstSet(env, "NO_PROXY", "no_proxy"), ",")) {
    std::string entry = toLower(trim(raw));
    if (!entry.empty() && entryMatches(entry, t, ip)) return "";
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace qh::net
