/*
 * Builds clients for the logged-in user or for the anonymous session out of one credentials
 * record, loaded on first use and kept in config_. The transports call back into the factory: new
 * tokens are saved through store_, and after a refusal the record is read again for tokens another
 * run has stored. Token saves compare the stored token with the one being replaced, so an older
 * run does not overwrite newer tokens. Methods ending in Locked expect mu_ to be held. The
 * callbacks capture the factory, so it must outlive the clients it returns.
 */
#include "service/client_factory.h"

#include <memory>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "config/errors.h"
#include "net/auth_transport.h"
#include "net/refreshing_transport.h"
#include "net/rotating_transport.h"
#include "net/url.h"
#include "service/endpoints.h"

namespace qh::service {
namespace {

// A client the caller keeps alive, for a Client that must not own it.
std::shared_ptr<net::HTTPClient> borrowed(net::HTTPClient& client) {
  // The deleter does nothing, so dropping the last copy of this pointer leaves the client alive.
  return std::shared_ptr<net::HTTPClient>(&client, [](net::HTTPClient*) {});
}

// "<what>: <msg>" with the service's message when it has one, else
// "<what>: code <n>".
Error refusal(const char* what, int64_t code, const std::string& msg) {
  if (!isBlank(msg)) return errorf("%s: %s", what, msg);
  return errorf("%s: code %d", what, code);
}

// Plain http shows a token to everyone on the way: the stored tokens go
// over it only to this machine.
Error checkTokensMayGoTo(const std::string& apiBase) {
  Result<net::URLParts> url = net::parseURL(apiBase);
  if (!url.ok() || url->scheme != "http" || net::isLoopbackHost(url->host)) return {};
  return errorf(
      "refusing to send the stored credentials to %s: over plain http anyone on the network could read them, so "
      "they go only to a loopback address; use https",
      net::redactURL(apiBase));
}

}  // namespace

const char* identityName(IdentityKind kind) { return kind == IdentityKind::User ? "user" : "anonymous"; }

CredentialsStore fileCredentialsStore(config::CredentialsWarning warn) {
  // The factory puts its own API base on the record it loads.
  return {[warn = std::move(warn)] { return config::load("", warn); },
          [](config::Config& config, const std::function<bool(config::Config&)>& change) {
            return config.updateStored(change);
          }};
}

ClientFactory::ClientFactory(std::string apiBase, net::HTTPClient& http, CredentialsStore store)
    : apiBase_(std::move(apiBase)), http_(http), store_(std::move(store)) {}

void ClientFactory::setAPIBase(std::string apiBase) {
  std::lock_guard lock(mu_);
  apiBase_ = std::move(apiBase);
  // A loaded record has its own copy of the base, so both change together. Clients built earlier
  // keep the base they were given.
  if (config_) config_->APIBase = apiBase_;
}

// Loads once; a failed load is not remembered, so the next call tries again. The pointer leads to
// the factory's own record and not to a copy, so later updates show through it.
Result<config::Config*> ClientFactory::credentials() {
  std::lock_guard lock(mu_);
  if (!config_) {
    Result<config::Config> loaded = store_.load();
    if (!loaded.ok()) return loaded.error();
    config_ = std::move(*loaded);
    config_->APIBase = apiBase_;
  }
  return &*config_;
}

Result<bool> ClientFactory::updateCredentials(const std::function<bool(config::Config& stored)>& change) {
  // Loaded before the lock is taken, because credentials() locks mu_ itself.
  if (Result<config::Config*> loaded = credentials(); !loaded.ok()) return loaded.error();
  std::lock_guard lock(mu_);
  return updateLocked(change);
}

// Expects mu_ held. The change function returns true to have its edit saved and false to leave the
// store alone. With no record loaded there is nothing to update, and the result is false.
Result<bool> ClientFactory::updateLocked(const std::function<bool(config::Config& stored)>& change) {
  if (!config_) return false;
  return store_.update(*config_, change);
}

Error ClientFactory::forgetBoundSession(const config::AnonymousSession& session) {
  Result<bool> saved = updateCredentials([&](config::Config& stored) {
    // Tested on the stored record: if another run has put a different session there, that one
    // stays and the call still succeeds.
    if (!stored.Anonymous || !stored.Anonymous->isSameSessionAs(session)) return false;
    stored.clearAnonymousSession();
    return true;
  });
  return saved.ok() ? Error() : saved.error();
}

Error ClientFactory::markBindPending(const config::AnonymousSession& session) {
  Result<bool> saved = updateCredentials([&](config::Config& stored) {
    // The mark goes only on the session the caller means; a session stored in its place is left
    // without it.
    if (!stored.Anonymous || !stored.Anonymous->isSameSessionAs(session)) return false;
    stored.setAnonymousPendingBind(true);
    return true;
  });
  return saved.ok() ? Error() : saved.error();
}

Error ClientFactory::trackAnonymousAppID(const std::string& id) {
  if (Result<config::Config*> loaded = credentials(); !loaded.ok()) return loaded.error();
  std::lock_guard lock(mu_);
  // Without an anonymous session there is nothing to attach the ID to, which counts as success.
  if (!config_->Anonymous) return {};
  // The change is built from the held record, so building and applying it happen under one lock.
  Result<bool> saved = updateLocked(config_->trackingAnonymousAppID(id));
  return saved.ok() ? Error() : saved.error();
}

Error ClientFactory::untrackAnonymousAppID(const std::string& id) {
  Result<bool> saved = updateCredentials(config::Config::untrackingAnonymousAppID(id));
  return saved.ok() ? Error() : saved.error();
}

// Expects mu_ held and the new token already in config_. The save goes through only while the
// store still has the replaced token: after a rotation from A to B, a stored A becomes B, but a C
// stored by another run stays.
Error ClientFactory::saveRotatedLocked(const std::string& replaced) {
  if (!config_ || !config_->Anonymous) return {};
  // Copied before the update, which works on config_ itself and may bring the stored, older token
  // into it.
  config::AnonymousSession rotated = *config_->Anonymous;
  Result<bool> saved = updateLocked([&](config::Config& stored) {
    if (!stored.Anonymous || stored.getAnonymousToken() != trim(replaced)) return false;
    stored.Anonymous->Token = rotated.Token;
    stored.Anonymous->ExpiresAt = rotated.ExpiresAt;
    stored.Anonymous->PendingBind = rotated.PendingBind;
    // A publisher ID already stored is kept; the rotated session only fills a blank.
    if (isBlank(stored.Anonymous->PublisherID)) stored.Anonymous->PublisherID = rotated.PublisherID;
    return true;
  });
  return saved.ok() ? Error() : saved.error();
}

bool ClientFactory::rereadLocked() {
  // Returning false saves nothing, but the update still brings the held record in line with the
  // store.
  Result<bool> reread = updateLocked([](config::Config&) { return false; });
  return reread.ok() && config_;
}

// Looks for a token pair that another run stored after this one was refused. A refresh token equal
// to the refused one is no help, as using it would repeat the refusal. On success held becomes the
// adopted refresh token, so the next save compares the store with the token then in use.
std::optional<net::TokenPair> ClientFactory::pairStoredSince(const std::string& refused, std::string& held) {
  std::lock_guard lock(mu_);
  // Another user's login stored since is not this run's to go on with.
  std::string mine = config_ ? config_->Username.value_or("") : "";
  // The username has to be taken before this reread, which can change config_. The login check
  // comes first because the access token is dereferenced below.
  if (!rereadLocked() || !config_->isLoggedIn() || config_->RefreshToken.value_or("") == refused ||
      config_->Username.value_or("") != mine)
    return std::nullopt;
  held = config_->RefreshToken.value_or("");
  return net::TokenPair{*config_->AccessToken, held};
}

// The anonymous counterpart of pairStoredSince. With oldToken A, a stored B of the same session is
// returned; a stored A, an empty token or another session gives nothing.
std::optional<std::string> ClientFactory::anonymousTokenStoredSince(const std::string& oldToken) {
  std::lock_guard lock(mu_);
  if (!config_ || !config_->Anonymous) return std::nullopt;
  // A copy and not a reference, since the reread can replace the session it is compared with.
  config::AnonymousSession mine = *config_->Anonymous;
  if (!rereadLocked() || !config_->Anonymous || !config_->Anonymous->isSameSessionAs(mine)) return std::nullopt;
  std::string stored = config_->getAnonymousToken();
  if (stored.empty() || stored == trim(oldToken)) return std::nullopt;
  return stored;
}

// A record that cannot be loaded counts as anonymous here. The error is not lost: building the
// anonymous client loads the record again and returns the failure if it persists.
IdentityKind ClientFactory::currentIdentity() {
  Result<config::Config*> config = credentials();
  return config.ok() && (*config)->isLoggedIn() ? IdentityKind::User : IdentityKind::Anonymous;
}

IdentifiedClient ClientFactory::newAPIClient(const Context& ctx) {
  if (currentIdentity() == IdentityKind::User) return {IdentityKind::User, newAuthenticatedClient()};
  return {IdentityKind::Anonymous, newAnonymousClient(ctx)};
}

Result<Client> ClientFactory::newAuthenticatedClient() {
  Result<config::Config*> config = credentials();
  if (!config.ok()) return config.error();
  // A missing login is an error, with no fall back to the anonymous session; the read of
  // AccessToken below relies on this check.
  if (!(*config)->isLoggedIn()) return config::ErrNotLoggedIn;
  if (Error err = checkTokensMayGoTo(apiBase_)) return err;
  net::RefreshingOptions options;
  // The refresh token this transport holds, which its next refresh gives
  // up: the refreshes of one transport come one at a time.
  auto held = std::make_shared<std::string>((*config)->RefreshToken.value_or(""));
  options.onTokenUpdate = [this, held](const std::string& access, const std::string& refresh) -> Error {
    std::lock_guard lock(mu_);
    // The held token moves on before the save. If R1 is refreshed to R2, the store is changed only
    // while it still has R1; an R3 from another run stays. The next refresh is then compared with
    // R2 whether or not this save worked.
    std::string exchanged = std::exchange(*held, refresh);
    Result<bool> saved = updateLocked([&](config::Config& stored) {
      if (stored.RefreshToken.value_or("") != exchanged) return false;
      stored.setToken(access, refresh);
      return true;
    });
    if (!saved.ok()) return errorf("failed to save refreshed token: %w", saved.error());
    return {};
  };
  // Both callbacks share held, so a pair taken over from the store is also the one the next
  // refresh replaces.
  options.storedTokens = [this, held](const std::string& refused) { return pairStoredSince(refused, *held); };
  auto transport = std::make_shared<net::RefreshingAuthenticatedHTTPClient>(
      http_, apiBase_, *(*config)->AccessToken, (*config)->RefreshToken.value_or(""), std::move(options));
  return Client(apiBase_, std::move(transport));
}

Result<Client> ClientFactory::newAnonymousClient(const Context& ctx) {
  if (Error err = checkTokensMayGoTo(apiBase_)) return err;
  Result<config::AnonymousSession> session = ensureAnonymousSession(ctx);
  if (!session.ok()) return session.error();
  net::RotatingOptions options;
  options.tokenApplier = net::anonymousTokenApplier();
  // Read after ensureAnonymousSession, which may only just have created the session. The record is
  // loaded by then, so credentials() returns it without going to the store.
  std::string token = (*credentials())->getAnonymousToken();
  // The rotation changes the record; the token is installed before the save,
  // so a failed save still leaves the transport with the live token. held is
  // the token this transport holds, which its next rotation replaces.
  auto held = std::make_shared<std::string>(token);
  options.onTokenUpdate = [this, held](const std::string& rotated) -> Error {
    std::lock_guard lock(mu_);
    // The old token is kept for the comparison in saveRotatedLocked, while held already names the
    // new one.
    std::string replaced = std::exchange(*held, rotated);
    if (Error err = saveRotatedLocked(replaced)) return errorf("failed to save rotated anonymous token: %w", err);
    return {};
  };
  auto rotate = [this](const Context& rotateCtx, const std::string& oldToken) -> Result<std::string> {
    Result<std::string> rotated = rotateAnonymousToken(rotateCtx, oldToken);
    if (rotated.ok()) return rotated;
    // A rotation can fail because another run rotated the same token first. Its stored token is
    // then used; without one, the original error is returned.
    if (std::optional<std::string> stored = anonymousTokenStoredSince(oldToken)) return *stored;
    return rotated;
  };
  auto transport =
      std::make_shared<net::RotatingAuthenticatedHTTPClient>(http_, token, std::move(rotate), std::move(options));
  return Client(apiBase_, std::move(transport));
}

// Picks the identity for one application. Without a login it is anonymous; with a login but no ID
// or no anonymous session it is the user. An ID recorded as anonymous is settled without asking
// the service. For other IDs the user's access is tried first, then the anonymous session's.
IdentifiedClient ClientFactory::newScopedAPIClient(const Context& ctx, const std::string& appID) {
  std::string id = trim(appID);
  Result<config::Config*> config = credentials();
  if (!config.ok()) return {IdentityKind::Anonymous, config.error()};
  if (!(*config)->isLoggedIn()) return {IdentityKind::Anonymous, newAnonymousClient(ctx)};
  Result<Client> user = newAuthenticatedClient();
  // A user client that could not be built is returned with its error; the anonymous session does
  // not stand in for it.
  if (!user.ok() || id.empty() || !(*config)->hasAnonymousSession()) return {IdentityKind::User, user};
  if ((*config)->hasAnonymousAppID(id)) return {IdentityKind::Anonymous, newAnonymousClient(ctx)};
  if (!canAccessApplication(ctx, *user, id)) {
    Result<Client> anonymous = newAnonymousClient(ctx);
    // Anonymous is chosen only when its own try succeeds. If neither identity gets through, the
    // result stays the user client.
    if (anonymous.ok() && canAccessApplication(ctx, *anonymous, id)) return {IdentityKind::Anonymous, anonymous};
  }
  return {IdentityKind::User, user};
}

Result<config::AnonymousSession> ClientFactory::ensureAnonymousSession(const Context& ctx) {
  Result<config::Config*> config = credentials();
  if (!config.ok()) return config.error();
  // A session in the held record is used as it is, so a request goes out only when there is none.
  if ((*config)->hasAnonymousSession()) return *(*config)->Anonymous;
  // With false, a session that another run stores while the request is under way is kept.
  return storeNewSession(ctx, false);
}

Result<config::AnonymousSession> ClientFactory::createAnonymousSession(const Context& ctx) {
  // With true, the new session replaces a stored one.
  return storeNewSession(ctx, true);
}

Result<config::AnonymousSession> ClientFactory::storeNewSession(const Context& ctx, bool replace) {
  Result<config::Config*> config = credentials();
  if (!config.ok()) return config.error();
  // No token and no time limit: only the context ends this request.
  Reply<SessionCreateResponse> reply = AnonymousService(Client(apiBase_, borrowed(http_))).createAnonymousSession(ctx);
  if (!reply.ok()) return errorf("failed to create anonymous session: %w", reply.error());
  if (reply->fail()) return refusal("failed to create anonymous session", reply->Code, reply->Msg);
  const SessionCreateResponse& data = reply->Data;
  // A session without a token is useless; never let it replace a stored one.
  if (isBlank(data.AnonymousToken)) return newError("failed to create anonymous session: server returned empty token");
  // Locked only after the network call, so a slow service does not block other users of the
  // record. The store may have changed meanwhile, which is why the test for an existing session is
  // made inside the update.
  std::lock_guard lock(mu_);
  Result<bool> saved = updateLocked([&](config::Config& stored) {
    // Another run was first: its session stays, the new one is dropped, and the return below gives
    // the session then held.
    if (!replace && stored.hasAnonymousSession()) return false;
    stored.setAnonymousSession(data.AnonymousToken, data.PublisherId, data.GuestUserId, data.ExpiresAt);
    return true;
  });
  if (!saved.ok()) return errorf("failed to save anonymous session: %w", saved.error());
  return *config_->Anonymous;
}

// Exchanges the token and changes only the held record. Saving is left to the caller, through
// saveRotatedLocked: the transport's onTokenUpdate callback or rotateAnonymousSession.
Result<std::string> ClientFactory::rotateAnonymousToken(const Context& ctx, const std::string& oldToken) {
  if (isBlank(oldToken)) return config::ErrAnonymousSessionNotFound;
  if (Error err = checkTokensMayGoTo(apiBase_)) return err;
  net::AuthenticatedOptions options;
  options.tokenApplier = net::anonymousTokenApplier();
  // A fixed token: a refused rotation is not itself rotated.
  auto transport = std::make_shared<net::AuthenticatedHTTPClient>(http_, oldToken, std::move(options));
  Reply<SessionRotateResponse> reply = AnonymousService(Client(apiBase_, transport)).rotateAnonymousSessionToken(ctx);
  if (!reply.ok()) return errorf("failed to rotate anonymous token: %w", reply.error());
  if (reply->fail()) return refusal("failed to rotate anonymous token", reply->Code, reply->Msg);
  std::string token = trim(reply->Data.AnonymousToken);
  // Refused before the record is touched, so an empty reply does not wipe out the held token.
  if (token.empty()) return newError("failed to rotate anonymous token: server returned empty token");
  std::lock_guard lock(mu_);
  config_->updateAnonymousToken(token, reply->Data.ExpiresAt);
  if (isBlank(config_->Anonymous->PublisherID)) config_->Anonymous->PublisherID = trim(reply->Data.PublisherId);
  return token;
}

Result<config::AnonymousSession> ClientFactory::rotateAnonymousSession(const Context& ctx) {
  Result<config::Config*> config = credentials();
  if (!config.ok()) return config.error();
  std::string token = (*config)->getAnonymousToken();
  if (token.empty()) return config::ErrAnonymousSessionNotFound;
  // The token sent is kept for the save below, which writes only over that same token in the
  // store.
  Result<std::string> rotated = rotateAnonymousToken(ctx, token);
  if (!rotated.ok()) return rotated.error();
  std::lock_guard lock(mu_);
  // The save can bring in what another run stored, so the session returned is read from config_
  // afterwards and not from the rotation's result.
  if (Error err = saveRotatedLocked(token)) return errorf("failed to save rotated anonymous token: %w", err);
  // Another run cleared the session meanwhile.
  if (!config_->Anonymous) return config::ErrAnonymousSessionNotFound;
  return *config_->Anonymous;
}

// Needs both identities: the user's access token authenticates the request and the anonymous token
// says which session to bind. The record is not changed here; forgetBoundSession and
// markBindPending do that as separate steps.
Result<SessionBindResponse> ClientFactory::bindAnonymousSession(const Context& ctx) {
  Result<config::Config*> config = credentials();
  if (!config.ok()) return config.error();
  if (!(*config)->isLoggedIn()) return config::ErrNotLoggedIn;
  std::string token = (*config)->getAnonymousToken();
  if (token.empty()) return config::ErrAnonymousSessionNotFound;
  if (Error err = checkTokensMayGoTo(apiBase_)) return err;
  net::AuthenticatedOptions options;
  options.headers = {{"X-Anonymous-Token", token}, {"X-Anonymous-Session-Token", token}};
  auto transport = std::make_shared<net::AuthenticatedHTTPClient>(http_, *(*config)->AccessToken, std::move(options));
  Reply<SessionBindResponse> reply = AnonymousService(Client(apiBase_, transport)).bindAnonymousSession(ctx);
  if (!reply.ok()) return errorf("failed to bind anonymous session: %w", reply.error());
  if (reply->fail()) return refusal("failed to bind anonymous session", reply->Code, reply->Msg);
  return reply->Data;
}

// A yes or no question: a transport failure, an undecodable reply and a code other than 200 all
// count as no access, so false does not prove that the application is closed to this identity. A
// blank ID is answered without a request.
bool canAccessApplication(const Context& ctx, const Client& client, const std::string& appID) {
  if (isBlank(appID)) return false;
  Reply<ApplicationDetailResponse> reply = ApplicationService(client).getApplication(ctx, appID);
  return reply.ok() && reply->ok();
}

}  // namespace qh::service
