#pragma once
// A run that creates the project's app on the service records beforehand,
// beside the project file, which apps of that name its identity already
// has; the record goes once the new id is in the project file. A run
// killed in between leaves it behind, and the next run takes the one app of
// that name that the service lists beyond the recorded ones as the app the
// killed run created. The service offers no key that would make creating
// an app idempotent, and app names are not unique, so this is the closest
// a rerun can come to knowing what the killed run made. A run killed after
// the write, before the record went, leaves it too: the next run finds the
// project naming another app than the record says it did, and drops it.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/client.h"
#include "service/client_factory.h"

namespace qh::cmd {

struct PendingApp {
  std::string Name;                      // the name the app is created with
  std::string Identity;                  // who creates it (identityKey)
  std::vector<std::string> KnownAppIDs;  // that identity's apps of the name before the creation
  // The app id the project file named then (empty for none); absent in a
  // record an earlier release wrote, which kept no such id.
  std::optional<std::string> ProjectAppID;

  template <class V>
  void fields(V& v) {
    v("name", Name);
    v("identity", Identity);
    v("known_app_ids", KnownAppIDs);
    v("project_app_id", ProjectAppID);
  }
};

// The record's path for the project file at projectFile: a hidden file
// beside it, named after it.
std::string pendingAppPath(const std::string& projectFile);

// The record at path; nothing when there is none, it cannot be read, or
// someone but this user (or root) could have written it.
std::optional<PendingApp> readPendingApp(const std::string& path);

Error writePendingApp(const std::string& path, const PendingApp& pending);

void removePendingApp(const std::string& path);

// Removes the record at path once the project file names another app than
// when the record was written (it names projectAppID now): the run that
// wrote the record got its app into the file, or the user chose one since,
// so there is no app left to find.
void dropPendingAppOnceWritten(const std::string& path, const std::string& projectAppID);

// Who an app is created by, as a record keeps it: the identity's name and
// the user name or the anonymous session's guest user id.
std::string pendingAppIdentity(service::IdentityKind identity, const config::Config* credentials);

// The client identity's apps named name (names trimmed), from every page
// of the list.
Result<std::vector<service::Application>> appsNamed(const Context& ctx, const service::Client& client,
                                                    const std::string& name);

// The app a killed run created and left unrecorded: when recorded is of
// the same name and identity as now, the one app of now's that recorded
// does not list. Nothing when there is none; an error when there are
// several, as which one is the killed run's cannot be told.
Result<std::optional<std::string>> appLeftByKilledRun(const std::optional<PendingApp>& recorded, const PendingApp& now);

}  // namespace qh::cmd
