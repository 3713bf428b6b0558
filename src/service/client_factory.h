#pragma once
// Which identity a request to the hosted service acts as, and the client
// that carries it: the logged-in user (access token, refreshed when the
// service refuses it) or the anonymous publisher session (created on first
// use, its token rotated when refused, bound to the user account on login).
// Every new token is saved to the credentials store at once.
//
// One factory serves one run. The clients it makes refer back to it (their
// transports save through it), so they must not outlive it.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/credentials.h"
#include "net/http_client.h"
#include "net/refreshing_transport.h"
#include "service/client.h"
#include "service/records.h"

namespace qh::service {

enum class IdentityKind { User, Anonymous };

// "user" or "anonymous".
const char* identityName(IdentityKind kind);

// A client and the identity it acts as. The identity is set even when no
// client could be made.
struct IdentifiedClient {
  IdentityKind identity;
  Result<Client> client;
};

// Where the credentials record comes from and goes to; update is
// config::Config::updateStored, the only way it is written.
struct CredentialsStore {
  std::function<Result<config::Config>()> load;
  std::function<Result<bool>(config::Config&, const std::function<bool(config::Config&)>&)> update;
};

// The per-user credentials file (config::load, Config::updateStored); the
// file's warnings go to warn.
CredentialsStore fileCredentialsStore(config::CredentialsWarning warn = {});

class ClientFactory {
 public:
  // apiBase is used as given for every client (no slash added or removed).
  // http sends every request; it should have no time limit of its own (the
  // transports put the 30 s limit on each request, and creating an anonymous
  // session has none). It must outlive the factory.
  ClientFactory(std::string apiBase, net::HTTPClient& http, CredentialsStore store);
  ClientFactory(const ClientFactory&) = delete;
  ClientFactory& operator=(const ClientFactory&) = delete;

  const std::string& apiBase() const { return apiBase_; }
  // Replaces the API base for clients made from now on (a one-run override).
  void setAPIBase(std::string apiBase);

  // The credentials record, loaded on first use; its APIBase is the
  // factory's. The pointer stays valid for the factory's life.
  Result<config::Config*> credentials();
  // Changes the stored credentials as they are now and makes the record
  // what is stored (config::Config::updateStored); commands make every
  // change of theirs this way, never on the record alone.
  Result<bool> updateCredentials(const std::function<bool(config::Config& stored)>& change);

  // User when logged in, else anonymous (also when nothing can be loaded).
  IdentityKind currentIdentity();
  // The client of the current identity.
  IdentifiedClient newAPIClient(const Context& ctx);
  // The logged-in user's client; config::ErrNotLoggedIn when not logged in.
  Result<Client> newAuthenticatedClient();
  // The anonymous session's client, the session created when there is none.
  Result<Client> newAnonymousClient(const Context& ctx);
  // The client for acting on one app: a logged-in user who still holds an
  // anonymous session acts through that session for the apps it owns
  // (recorded ones without asking, others after probing the user first).
  IdentifiedClient newScopedAPIClient(const Context& ctx, const std::string& appID);

  // The stored session when it has a token, else a new one.
  Result<config::AnonymousSession> ensureAnonymousSession(const Context& ctx);
  // Asks the service for a new session, replaces the stored one and saves.
  Result<config::AnonymousSession> createAnonymousSession(const Context& ctx);
  // Rotates the stored session's token now and saves.
  Result<config::AnonymousSession> rotateAnonymousSession(const Context& ctx);
  // Binds the anonymous session to the logged-in user. Changes and saves
  // nothing: the caller then forgets the session or marks the bind pending.
  Result<SessionBindResponse> bindAnonymousSession(const Context& ctx);
  // After a bind of session: forget it, or mark its bind still owed, in the
  // stored credentials while they still hold that session.
  Error forgetBoundSession(const config::AnonymousSession& session);
  Error markBindPending(const config::AnonymousSession& session);
  // Config::trackAnonymousAppID and untrackAnonymousAppID of the record,
  // under the lock the transports' saves take.
  Error trackAnonymousAppID(const std::string& id);
  Error untrackAnonymousAppID(const std::string& id);

 private:
  Result<std::string> rotateAnonymousToken(const Context& ctx, const std::string& oldToken);
  // A new session from the service, stored in place of the stored one, or,
  // unless replace, given up for a session another run stored meanwhile.
  Result<config::AnonymousSession> storeNewSession(const Context& ctx, bool replace);
  Result<bool> updateLocked(const std::function<bool(config::Config& stored)>& change);
  // Stores the session's rotated token, with mu_ held, only while the stored
  // token is still the one it replaced.
  Error saveRotatedLocked(const std::string& replaced);
  // Makes the record what is stored now, with mu_ held; false when it
  // cannot be read.
  bool rereadLocked();
  // After the service refused a token this run held: what another run
  // stored since for the same user, taken up when it is no longer the
  // refused one (the pair's refresh token becomes held), else nothing.
  std::optional<net::TokenPair> pairStoredSince(const std::string& refused, std::string& held);
  std::optional<std::string> anonymousTokenStoredSince(const std::string& oldToken);

  std::string apiBase_;
  net::HTTPClient& http_;
  CredentialsStore store_;
  std::optional<config::Config> config_;
  // Held while a transport's callback changes the record and saves it, as
  // requests on other tasks may refresh or rotate at the same time.
  std::recursive_mutex mu_;
};

// Whether the client may read the app: GetApplication answers code 200.
// False for a blank app id.
bool canAccessApplication(const Context& ctx, const Client& client, const std::string& appID);

}  // namespace qh::service
