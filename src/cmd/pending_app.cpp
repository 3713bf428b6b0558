/*
 * Keeps a small record beside the project file of an app about to be created, so that a later run
 * can recognise an app left by one that was stopped. The record holds a name, an identity and the
 * app ids known at the time. appsNamed lists the apps that now carry the name, and
 * appLeftByKilledRun compares the two sets of ids.
 */
#include "cmd/pending_app.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "base/json_record.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/whole_file.h"
#include "cmd/runtime.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// A name and a few app ids.
constexpr int64_t kMaxPendingAppBytes = 64 << 10;
// 10000 apps of one identity at most are looked through.
constexpr int64_t kListPageSize = 100;
constexpr int64_t kMaxListPages = 100;

}  // namespace

// For "/work/app.json" this gives "/work/.app.json.pending-app.json", so each project file in a
// folder has its own record.
std::string pendingAppPath(const std::string& projectFile) {
  return path::join(path::dir(projectFile), format(".%s.pending-app.json", path::base(projectFile)));
}

// Every failure reads as "no record": a missing file, a symbolic link in its place (O_NOFOLLOW), a
// foreign writer, too many bytes or JSON that does not decode.
std::optional<PendingApp> readPendingApp(const std::string& p) {
  Result<StateFile> file = openStateFile(p, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
  if (!file.ok() || !file->foreignWriter.empty()) return std::nullopt;
  Result<std::string> bytes = readStateFile(*file, p, kMaxPendingAppBytes);
  if (!bytes.ok()) return std::nullopt;
  PendingApp pending;
  if (json::decodeRecord(*bytes, pending, "pending app")) return std::nullopt;
  return pending;
}

Error writePendingApp(const std::string& p, const PendingApp& pending) {
  return writeFileAtomic(p, json::encodeRecord(pending, 2), 0600);
}

// The result is ignored, so a record that is already gone is no error.
void removePendingApp(const std::string& p) { std::remove(p.c_str()); }

// The record goes only when it holds a ProjectAppID that differs from the given one after
// trimming: "a1" against "b2" removes it, while "a1" against " a1 " or a record without the field
// keeps it.
void dropPendingAppOnceWritten(const std::string& p, const std::string& projectAppID) {
  std::optional<PendingApp> recorded = readPendingApp(p);
  if (recorded && recorded->ProjectAppID && trim(*recorded->ProjectAppID) != trim(projectAppID)) removePendingApp(p);
}

// The part after the colon stays empty when there are no credentials or they hold no name for this
// kind of identity.
std::string pendingAppIdentity(service::IdentityKind identity, const config::Config* credentials) {
  std::string who;
  if (credentials && identity == service::IdentityKind::User) who = credentials->Username.value_or("");
  if (credentials && identity == service::IdentityKind::Anonymous && credentials->Anonymous) {
    who = credentials->Anonymous->GuestUserID;
  }
  return format("%s:%s", service::identityName(identity), trim(who));
}

Result<std::vector<service::Application>> appsNamed(const Context& ctx, const service::Client& client,
                                                    const std::string& name) {
  std::vector<service::Application> named;
  service::ApplicationService apps(client);
  // Pages count from 1. An empty page or the last one by TotalPages ends the loop; at the page cap
  // the apps found so far are returned without an error.
  for (int64_t page = 1; page <= kMaxListPages; page++) {
    auto reply = apps.listApplications(ctx, service::ListOptions{page, kListPageSize});
    if (!reply.ok()) return reply.error();
    if (reply->Code != 200) return apiActionError("list applications", reply->Code, service::replyMessage(*reply));
    for (const service::ApplicationDetailResponse& app : reply->Data.Items) {
      if (trim(app.Name) == trim(name) && !isBlank(app.Appid)) named.push_back(app);
    }
    if (reply->Data.Items.empty() || page >= reply->Data.TotalPages) break;
  }
  return named;
}

// With a1 recorded, a list of a1 and a2 now gives a2; a1 alone gives nothing; a1, a2 and a3 give
// an error, because the choice between a2 and a3 is the user's.
Result<std::optional<std::string>> appLeftByKilledRun(const std::optional<PendingApp>& recorded,
                                                      const PendingApp& now) {
  // A record of another name or identity says nothing about these ids, so it counts as none.
  if (!recorded || recorded->Name != now.Name || recorded->Identity != now.Identity)
    return std::optional<std::string>();
  std::vector<std::string> left;
  for (const std::string& id : now.KnownAppIDs) {
    if (std::find(recorded->KnownAppIDs.begin(), recorded->KnownAppIDs.end(), id) == recorded->KnownAppIDs.end()) {
      left.push_back(id);
    }
  }
  if (left.empty()) return std::optional<std::string>();
  if (left.size() > 1) {
    return errorf(
        "an earlier run that was stopped may have created the app %q already, and %d apps of that name were created "
        "since (%s): run 'quillhaven app use <appid>' with the one to publish to",
        now.Name, left.size(), join(left, ", "));
  }
  return std::optional<std::string>(left.front());
}

}  // namespace qh::cmd
