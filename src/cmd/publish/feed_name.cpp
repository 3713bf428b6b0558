/*
 * Settles where the update feed lies relative to the setup artifact, and how the published files
 * and the feed are named from there. resolveFeedFileName is the gate: it lets through only
 * relative names that stay inside the folder, and the later steps split the sub-folder off such a
 * name with path::dir.
 */
#include "cmd/publish/feed_name.h"

#include <sys/stat.h>

#include <cctype>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "config/project_defaults.h"
#include "net/url_escape.h"

namespace qh::cmd::publish {
namespace {

// Windows forms count on every system, so "C:feed.yml" is absolute here even without a slash after
// the colon.
bool isAbsoluteName(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// Whether the relative name, walked element by element, ever leaves the
// folder it starts in, or names that folder itself.
bool leavesFolder(std::string_view name) {
  // The depth is checked at each step, not just at the end: "../a/b" would finish at 1 but is
  // refused at -1. "a/.." finishes at 0, the folder itself, and is refused too, while "a/../b.yml"
  // finishes at 1 and passes.
  int depth = 0;
  for (const std::string& element : split(path::toSlash(name), "/")) {
    if (element == "..") {
      if (--depth < 0) return true;
    } else if (!element.empty() && element != ".") {
      ++depth;
    }
  }
  return depth == 0;
}

}  // namespace

Result<std::string> resolveFeedFileName(const config::ResolvedConfig& config) {
  std::string name = trim(config::resolvePublishLatestFile(config));
  if (name.empty()) return std::string("latest.yml");
  if (isAbsoluteName(name) || leavesFolder(name)) {
    return errorf("publish.%s.latestFile must name a file inside the setup artifact's folder: %q",
                  config::normalizePublishProvider(config.Publish.Provider), name);
  }
  return path::clean(name);
}

Error checkFeedFolder(const config::ResolvedConfig& config, const std::string& outputDir) {
  if (!config::isSelfHostedPublishProvider(config.Publish.Provider)) return Error();
  auto name = resolveFeedFileName(config);
  if (!name.ok()) return name.error();
  std::string sub = path::dir(*name);
  if (sub == ".") return Error();
  std::string folder = path::join(outputDir, sub);
  struct stat st {};
  // stat follows links, so a link to a folder is accepted; a plain file of that name is not.
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
  return errorf(
      "publish.%s.latestFile names the folder %s, which does not exist; create it, or name a file "
      "without a folder",
      config::normalizePublishProvider(config.Publish.Provider), folder);
}

std::string feedFileAddress(std::string_view provider, const std::string& feedName, const std::string& fileName) {
  std::string address = net::escapePathSegment(fileName);
  if (config::normalizePublishProvider(provider) == "github") return address;
  // One "../" for each folder level: for the feed "a/b/latest.yml", sub is "a/b", then "a", then
  // ".", so "setup.exe" becomes "../../setup.exe". The loop stops only at ".", so feedName must be
  // relative.
  for (std::string sub = path::dir(feedName); sub != "."; sub = path::dir(sub)) address = "../" + address;
  return address;
}

std::string feedUploadName(std::string_view provider, const std::string& relativeName) {
  if (config::normalizePublishProvider(provider) == "s3") return relativeName;
  return path::base(relativeName);
}

}  // namespace qh::cmd::publish
