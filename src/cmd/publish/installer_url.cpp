/*
 * Builds an installer's download address from the API base address. buildInstallerURL adds the
 * channel to the result of buildInstallerBaseURL, which asks resolveInstallerPublicHost for a host
 * of the app's own. An empty host is no error there: it selects the fallback, a path below the API
 * base.
 */
#include "cmd/publish/installer_url.h"

#include <arpa/inet.h>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "service/client.h"

namespace qh::cmd::publish {
namespace {

bool isIPAddress(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two kinds. inet_pton only parses the
  // text, without a name lookup.
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  // A colon inside the host means an IPv6 address, which needs brackets to keep its colons apart
  // from the port's.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// The download domain as a host name; the setting may also be written as a
// URL, whose host (and port) is then taken.
std::string downloadDomainHost(const std::string& setting) {
  std::string domain = trim(setting);
  if (domain.find("://") == std::string::npos) return domain;
  Result<net::URLParts> url = net::parseURL(domain);
  // A URL that cannot be parsed counts as no download domain, so callers go on as if none were
  // set.
  if (!url.ok() || url->host.empty()) return "";
  return url->port.empty() ? url->host : joinHostPort(url->host, url->port);
}

}  // namespace

bool shouldUseDefaultDownloadDomain(const ServiceAddresses& builtIn, const std::string& host) {
  if (downloadDomainHost(builtIn.downloadDomain).empty()) return false;
  Result<net::URLParts> api = net::parseURL(builtIn.apiBase);
  if (!api.ok() || isBlank(api->host)) return false;
  return equalFold(trim(host), api->host);
}

std::string resolveInstallerPublicHost(const ServiceAddresses& builtIn, const net::URLParts& apiBase,
                                       const std::string& appID) {
  std::string host = trim(apiBase.host);
  if (host.empty() || equalFold(host, "localhost") || isIPAddress(host) || host.find('.') == std::string::npos) {
    return "";
  }
  // Tested before "api." is cut off, since the comparison needs the whole host. The API's port is
  // left out here; a port can come only from the download domain setting.
  if (shouldUseDefaultDownloadDomain(builtIn, host)) return appID + "." + downloadDomainHost(builtIn.downloadDomain);
  // For the app "a1", the host "api.b.c" gives "a1.b.c"; a host without the prefix is kept whole,
  // so "b.c" gives the same.
  if (host.starts_with("api.")) host = host.substr(4);
  // The host "api." has a dot and gets past the first check, but leaves nothing after the cut.
  if (host.empty()) return "";
  std::string name = appID + "." + host;
  std::string port = trim(apiBase.port);
  return port.empty() ? name : joinHostPort(name, port);
}

std::string buildInstallerBaseURL(const ServiceAddresses& builtIn, const std::string& apiBase, const std::string& appID,
                                  const std::string& os, const std::string& arch) {
  std::string base = trim(apiBase), id = trim(appID), targetOS = trim(os), targetArch = trim(arch);
  // A base that does not parse also ends up at the path form below.
  if (Result<net::URLParts> url = net::parseURL(base); url.ok()) {
    std::string host = resolveInstallerPublicHost(builtIn, *url, id);
    if (!host.empty()) return format("%s://%s/installer/%s/%s", url->scheme, host, targetOS, targetArch);
  }
  while (base.ends_with("/")) base.pop_back();
  // Trailing slashes are gone by now, so the join has a single one.
  return base + format("/api/applications/%s/installer/%s/%s", id, targetOS, targetArch);
}

std::string buildInstallerURL(const ServiceAddresses& builtIn, const std::string& apiBase, const std::string& appID,
                              const std::string& os, const std::string& arch, const std::string& channel) {
  std::string url = buildInstallerBaseURL(builtIn, apiBase, appID, os, arch);
  std::string wanted = trim(channel);
  if (wanted.empty()) return url;
  return url + (url.find('?') != std::string::npos ? "&" : "?") + service::encodeQuery({{"channel", wanted}});
}

}  // namespace qh::cmd::publish
