#pragma once
// The public download address of an app's installer. On the built-in
// service every app has a host of its own under the download domain; on
// another service with an "api." host the app's host replaces "api."; on a
// local or bare host the API serves it below /api/applications/.

#include <optional>
#include <string>

#include "net/url.h"

namespace qh::cmd {
struct ServiceAddresses;
}  // namespace qh::cmd

namespace qh::cmd::publish {

// The base address, plus "channel=<channel>" as a query when the channel is
// not blank.
std::string buildInstallerURL(const ServiceAddresses& builtIn, const std::string& apiBase, const std::string& appID,
                              const std::string& os, const std::string& arch, const std::string& channel);
std::string buildInstallerBaseURL(const ServiceAddresses& builtIn, const std::string& apiBase, const std::string& appID,
                                  const std::string& os, const std::string& arch);
// The app's own host name (with the API's port, if any), or "" when the API
// host is blank, localhost, an IP address or has no dot.
std::string resolveInstallerPublicHost(const ServiceAddresses& builtIn, const net::URLParts& apiBase,
                                       const std::string& appID);
// Whether host is the built-in API's host and a download domain is set.
bool shouldUseDefaultDownloadDomain(const ServiceAddresses& builtIn, const std::string& host);

}  // namespace qh::cmd::publish
