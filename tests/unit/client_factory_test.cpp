// The API-client factory against the fake service: which identity a client
// acts as, the anonymous session's life (create, rotate, bind), and every
// new token written to the credentials store at once.
#include "service/client_factory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/errors.h"
#include "service/endpoints.h"
#include "support/fake_service.h"
#include "support/http_fakes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::service {
namespace {

// Takes the string out explicitly; the JSON library throws if the value is of another type.
std::string text(const nlohmann::json& value) { return value.get<std::string>(); }

// Credentials kept in memory; a save can be made to fail.
struct MemoryStore {
  config::Config stored = config::newConfig("");
  // Counts attempts, including those that failSave turns into failures.
  int saves = 0;
  Error failSave;

  // The returned functions capture this, so the MemoryStore must outlive each factory made from
  // it. The second one copies the tokens into the caller's record before it saves.
  CredentialsStore store() {
    return {[this] { return Result<config::Config>(stored); },
            [this](config::Config& c, const std::function<bool(config::Config&)>& change) -> Result<bool> {
              // The change is applied to a copy of what is stored, so a failed save leaves the
              // stored credentials as they were.
              config::Config changed = stored;
              bool wrote = change(changed);
              // The caller's record takes over these fields even when nothing is written or the
              // save then fails. That is why a refreshed token stays usable for the rest of a run.
              c.AccessToken = changed.AccessToken;
              c.RefreshToken = changed.RefreshToken;
              c.Username = changed.Username;
              c.Anonymous = changed.Anonymous;
              // false means the change had nothing to write. No save is counted, yet the caller
              // now holds the stored values.
              if (!wrote) return false;
              if (Error err = save(c)) return err;
              return true;
            }};
  }

  Error save(const config::Config& c) {
    saves++;
    if (failSave) return failSave;
    stored = c;
    return Error();
  }
};

// One fake service is shared by the whole suite and reset before each test, so users, sessions,
// faults and recorded requests do not carry over.
class ClientFactoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new qh::testing::FakeService(); }
  static void TearDownTestSuite() { delete fake_; }
  void SetUp() override {
    ASSERT_TRUE(fake_->running());
    fake_->control("reset");
  }

  qh::testing::FakeService& fake() { return *fake_; }
  // The factory gets the client by reference, so http_ has to outlive it. The fixture's shared
  // pointer sees to that.
  ClientFactory factory(MemoryStore& store) { return ClientFactory(fake_->url(), *http_, store.store()); }

  // Logs in as a new user of the fake.
  nlohmann::json logIn(MemoryStore& store, const std::string& name = "ann") {
    nlohmann::json user = fake_->addUser(name);
    store.stored.setToken(user["access_token"], user["refresh_token"]);
    return user;
  }
  // Holds a new session of the fake.
  nlohmann::json holdSession(MemoryStore& store, const std::vector<std::string>& appIDs = {}) {
    // The expiry, one second after the Unix epoch, is long past. Tests that use this session
    // thereby show that the local expiry does not keep a token from being sent.
    nlohmann::json session = fake_->addSession();
    store.stored.setAnonymousSession(text(session["token"]), text(session["publisher_id"]),
                                     text(session["guest_user_id"]), Time::fromUnix(1));
    for (const std::string& id : appIDs) store.stored.rememberAnonymousAppID(id);
    return session;
  }
  // Counts the requests the fake has recorded since its last reset.
  int count(const std::string& method, const std::string& path) {
    return static_cast<int>(fake_->requests(method, path).size());
  }

  static qh::testing::FakeService* fake_;
  std::shared_ptr<net::HTTPClient> http_ = net::newCurlClient();
  Context ctx_;
};
qh::testing::FakeService* ClientFactoryTest::fake_ = nullptr;

// The choice is made from local facts where possible: a blank id, no session, no login or an app
// recorded in the session needs no request. Otherwise the user is asked for first and then the
// session. If neither can see the app, the user is chosen.
TEST_F(ClientFactoryTest, ScopedClientChoosesTheIdentity) {
  struct Case {
    const char* name;
    bool loggedIn, session, recorded;
    std::string app;  // whose app: user, guest, other, or none
    IdentityKind want;
    std::vector<std::string> probes;  // who asked GET /api/applications/<id>, in order
    int foreignStatus = 404;          // the service's answer for another owner's app
    int saves = 0;
  } cases[] = {
      {"blank app id", true, true, false, "none", IdentityKind::User, {}},
      {"no session", true, false, false, "guest", IdentityKind::User, {}},
      {"recorded in the session", true, true, true, "guest", IdentityKind::Anonymous, {}},
      {"the user's app", true, true, false, "user", IdentityKind::User, {"user"}},
      {"the session's app", true, true, false, "guest", IdentityKind::Anonymous, {"user", "anonymous"}},
      {"nobody's app", true, true, false, "other", IdentityKind::User, {"user", "anonymous"}},
      {"not logged in", false, true, false, "user", IdentityKind::Anonymous, {}},
      // A 403 counts as a refused token: the user's probe refreshes (and
      // saves) once and asks again.
      {"the session's app, foreign apps 403",
       true,
       true,
       false,
       "guest",
       IdentityKind::Anonymous,
       {"user", "user", "anonymous"},
       403,
       1},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so each row resets the service itself; otherwise
    // requests of earlier rows could be counted as probes.
    fake().control("reset");
    fake().control("config", {{"foreign_status", c.foreignStatus}});
    MemoryStore store;
    // A user or session is created in either case, because a row may need it as the app's owner.
    // It reaches the store only if the row says so.
    nlohmann::json user = c.loggedIn ? logIn(store) : fake().addUser("someone");
    nlohmann::json session = c.session ? holdSession(store) : fake().addSession();
    // The row with app none also gets the other owner here, which goes unused because no app is
    // added for it.
    std::string owner = c.app == "user"    ? user["id"].get<std::string>()
                        : c.app == "guest" ? session["guest_user_id"].get<std::string>()
                                           : fake().addUser("other")["id"].get<std::string>();
    std::string appid = c.app == "none" ? "" : fake().addApp(owner, "App")["appid"].get<std::string>();
    if (c.recorded) store.stored.rememberAnonymousAppID(appid);

    ClientFactory clients = factory(store);
    // The blanks around the id must be trimmed, or the request path would not match. For the row
    // without an app they leave an id that is nothing but blanks.
    IdentifiedClient scoped = clients.newScopedAPIClient(ctx_, "  " + appid + " ");
    ASSERT_TRUE(scoped.client.ok()) << c.name << ": " << scoped.client.error().message();
    EXPECT_EQ(scoped.identity, c.want) << c.name;
    std::vector<std::string> probes;
    for (const nlohmann::json& r : fake().requests("GET", "/api/applications/" + appid)) {
      // Requests of the session carry an anonymous token header, which tells the two askers apart.
      probes.push_back(r["headers"].contains("x-anonymous-token") ? "anonymous" : "user");
    }
    EXPECT_EQ(probes, c.probes) << c.name;
    EXPECT_EQ(store.saves, c.saves) << c.name;
  }
}

// Follows both kinds of token from refusal to the file on disk: an expired token is refused, a new
// one is fetched and saved, and the request is repeated. Here the real file store is used in place
// of MemoryStore.
TEST_F(ClientFactoryTest, RefreshAndRotationWriteTheCredentialsFile) {
  qh::testing::TempDir home;
  // HOME and the current folder both point into the temporary folder, keeping the test away from
  // the real credentials of whoever runs it.
  qh::testing::ScopedEnv homeEnv("HOME", home.path());
  qh::testing::ScopedCwd cwd(home.path());
  nlohmann::json user = fake().addUser("ann");
  nlohmann::json session = fake().addSession();
  config::Config initial = config::newConfig("");
  initial.setToken(user["access_token"], user["refresh_token"]);
  // The publisher id differs on purpose from the one the service knows. If the rotation overwrote
  // it, the check for pub-local below would notice.
  initial.setAnonymousSession(text(session["token"]), "pub-local", text(session["guest_user_id"]), Time::fromUnix(1));
  initial.rememberAnonymousAppID("app-kept");
  // Set so that the test can see the rotation clear it.
  initial.setAnonymousPendingBind(true);
  ASSERT_FALSE(initial.save());
  // Only the access token is expired, so the refresh token can still obtain a new one.
  fake().control("tokens/expire", {{"access_token", user["access_token"]}});
  fake().control("tokens/expire", {{"anonymous_token", session["token"]}});

  ClientFactory clients(fake().url(), *http_, fileCredentialsStore());
  Result<Client> asUser = clients.newAuthenticatedClient();
  ASSERT_TRUE(asUser.ok());
  Reply<UserResponse> me = UserService(*asUser).getMe(ctx_);
  ASSERT_TRUE(me.ok()) << me.error().message();
  // The caller sees one successful reply; the refusal, the refresh and the second attempt happen
  // inside the client.
  EXPECT_EQ(me->Code, 200);
  Result<Client> asAnonymous = clients.newAnonymousClient(ctx_);
  ASSERT_TRUE(asAnonymous.ok());
  Reply<SessionCurrentResponse> current = AnonymousService(*asAnonymous).getCurrentAnonymousSession(ctx_);
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_EQ(current->Code, 200);

  // Loaded afresh from disk, so the checks below concern what was written and not what the factory
  // holds in memory.
  Result<config::Config> saved = config::load("");
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->AccessToken, user["access_token"].get<std::string>());
  EXPECT_NE(saved->RefreshToken, user["refresh_token"].get<std::string>());
  ASSERT_TRUE(saved->Anonymous);
  EXPECT_NE(saved->Anonymous->Token, session["token"].get<std::string>());
  EXPECT_EQ(saved->Anonymous->PublisherID, "pub-local") << "a stored publisher id is kept";
  EXPECT_EQ(saved->Anonymous->AppIDs, std::vector<std::string>{"app-kept"});
  EXPECT_FALSE(saved->Anonymous->PendingBind);
  // The offset of 8 * 3600 = 28800 seconds must survive saving and loading, so the time is not
  // converted to another zone on the way.
  EXPECT_EQ(saved->Anonymous->ExpiresAt->offsetSeconds(), 8 * 3600) << "the service's expiry, as sent";
  EXPECT_EQ(count("POST", "/api/auth/refresh"), 1);
  EXPECT_EQ(count("POST", "/api/anonymous/sessions/rotate"), 1);

  // The saved refresh token is the live one: the next refresh works too.
  fake().control("tokens/expire", {{"user_id", user["id"]}});
  // A new factory has nothing in memory and must start from the file, as a later run of the
  // program would.
  ClientFactory nextRun(fake().url(), *http_, fileCredentialsStore());
  Result<Client> again = nextRun.newAuthenticatedClient();
  ASSERT_TRUE(again.ok());
  Reply<UserResponse> meAgain = UserService(*again).getMe(ctx_);
  ASSERT_TRUE(meAgain.ok());
  // This succeeds only if the refresh token in the file was the replacement issued by the first
  // refresh.
  EXPECT_EQ(meAgain->Code, 200);
}

// When a new token cannot be saved, the request that obtained it reports the failure, but the
// token is kept in memory. Going back to the old one would lead to another refusal and another
// refresh.
TEST_F(ClientFactoryTest, ANewTokenWhoseSaveFailsStaysInUse) {
  MemoryStore store;
  nlohmann::json user = logIn(store);
  nlohmann::json session = holdSession(store);
  store.failSave = newError("disk full");
  fake().control("tokens/expire", {{"access_token", user["access_token"]}});
  fake().control("tokens/expire", {{"anonymous_token", session["token"]}});
  ClientFactory clients = factory(store);

  Result<Client> asUser = clients.newAuthenticatedClient();
  ASSERT_TRUE(asUser.ok());
  Reply<UserResponse> first = UserService(*asUser).getMe(ctx_);
  // The refresh itself worked; it is the failed save that turns this request into an error.
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "do request: failed to save refreshed token: disk full");
  // Sent with the new token held in memory, so it succeeds without another refresh although the
  // store still refuses to save.
  Reply<UserResponse> second = UserService(*asUser).getMe(ctx_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Code, 200);

  Result<Client> asAnonymous = clients.newAnonymousClient(ctx_);
  ASSERT_TRUE(asAnonymous.ok());
  Reply<SessionCurrentResponse> refused = AnonymousService(*asAnonymous).getCurrentAnonymousSession(ctx_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "do request: failed to save rotated anonymous token: disk full");
  Reply<SessionCurrentResponse> later = AnonymousService(*asAnonymous).getCurrentAnonymousSession(ctx_);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->Code, 200) << "the rest of the run sends the rotated token";

  // One refresh and one rotation in all: the second request of each client did not ask for another
  // token.
  EXPECT_EQ(count("POST", "/api/auth/refresh"), 1);
  EXPECT_EQ(count("POST", "/api/anonymous/sessions/rotate"), 1);
  Result<config::Config*> inMemory = clients.credentials();
  ASSERT_TRUE(inMemory.ok());
  EXPECT_NE((*inMemory)->getAnonymousToken(), session["token"].get<std::string>());
}

// The record the transports save new tokens into is changed only through the
// factory's store, under the lock those saves take: tracking an app never
// goes around them.
TEST_F(ClientFactoryTest, TrackingAnAppGoesThroughTheStoreBesideARotatedToken) {
  MemoryStore store;
  nlohmann::json session = holdSession(store, {"app-kept"});
  fake().control("tokens/expire", {{"anonymous_token", session["token"]}});
  ClientFactory clients = factory(store);
  Result<Client> asAnonymous = clients.newAnonymousClient(ctx_);
  ASSERT_TRUE(asAnonymous.ok());
  Reply<SessionCurrentResponse> current = AnonymousService(*asAnonymous).getCurrentAnonymousSession(ctx_);
  ASSERT_TRUE(current.ok()) << current.error().message();
  // Read from the store, not from the factory: the rotation must already have been saved when the
  // request returned.
  std::string rotated = store.stored.getAnonymousToken();
  ASSERT_NE(rotated, text(session["token"]));

  // The id is trimmed before it is recorded, so " app-new " is stored as app-new.
  EXPECT_FALSE(clients.trackAnonymousAppID(" app-new "));
  EXPECT_FALSE(clients.untrackAnonymousAppID("app-kept"));
  EXPECT_EQ(store.stored.anonymousAppIDs(), std::vector<std::string>{"app-new"});
  // Saving the app list must not put back the session's earlier token, which would happen if it
  // wrote a record read before the rotation.
  EXPECT_EQ(store.stored.getAnonymousToken(), rotated);
  Result<config::Config*> record = clients.credentials();
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)->anonymousAppIDs(), std::vector<std::string>{"app-new"});
  // One save for the rotation, one for tracking and one for untracking.
  EXPECT_EQ(store.saves, 3);
}

// The rows cover the ways a creation can fail after the request is sent. A refusal quotes the
// service's message untrimmed, which explains the double space before "slow down"; a message of
// blanks is replaced by the code. In each failing row the stored record must stay as it was.
TEST_F(ClientFactoryTest, CreatingASession) {
  struct Case {
    const char* name;
    nlohmann::json fault;  // on POST /api/anonymous/sessions; null: the real reply
    bool failSave;
    std::string wantError;
  } cases[] = {
      {"created", nullptr, false, ""},
      {"blank token",
       {{"body", R"({"code":200,"msg":"ok","data":{"anonymous_token":"  ","publisher_id":"p"}})"}},
       false,
       "failed to create anonymous session: server returned empty token"},
      {"refused with a blank message",
       {{"code", 500}, {"msg", "   "}},
       false,
       "failed to create anonymous session: code 500"},
      {"refused with a message",
       {{"code", 429}, {"msg", " slow down "}},
       false,
       "failed to create anonymous session:  slow down "},
      {"not an envelope",
       {{"html", true}, {"status", 502}},
       false,
       "failed to create anonymous session: decode response: invalid JSON at line 1, column 1"},
      {"save fails", nullptr, true, "failed to save anonymous session: disk full"},
  };
  for (const Case& c : cases) {
    fake().control("reset");
    if (!c.fault.is_null()) {
      // The rows are const, so the method and path are added to a copy of the fault.
      nlohmann::json rule = c.fault;
      rule["method"] = "POST";
      rule["path"] = "/api/anonymous/sessions";
      fake().addFault(rule);
    }
    MemoryStore store;
    // An old record with an empty token holds no usable session, yet its ids would give away a new
    // session that was merged into it or a failure that wiped it.
    store.stored.setAnonymousSession("", "old-publisher", "old-guest", Time());
    store.stored.rememberAnonymousAppID("old-app");
    if (c.failSave) store.failSave = newError("disk full");
    ClientFactory clients = factory(store);
    Result<config::AnonymousSession> created = clients.createAnonymousSession(ctx_);
    if (c.wantError.empty()) {
      ASSERT_TRUE(created.ok()) << c.name << ": " << created.error().message();
      EXPECT_FALSE(created->Token.empty());
      // old-app belonged to the earlier session and must not be carried over.
      EXPECT_TRUE(created->AppIDs.empty()) << "a new session starts without apps";
      EXPECT_EQ(store.stored.getAnonymousToken(), created->Token);
      EXPECT_EQ(store.saves, 1);
    } else {
      ASSERT_FALSE(created.ok()) << c.name;
      EXPECT_EQ(created.error().message(), c.wantError) << c.name;
      EXPECT_EQ(store.stored.Anonymous->PublisherID, "old-publisher") << c.name;
    }
    // Exactly one request, even after a failure: creating a session is not retried.
    std::vector<nlohmann::json> sent = fake().requests("POST", "/api/anonymous/sessions");
    ASSERT_EQ(sent.size(), 1u);
    // A session is created without any login, so no authorization header may be sent.
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  }
}

TEST_F(ClientFactoryTest, EnsuringRotatingAndBindingASession) {
  // A stored session is used as it is, its past expiry not looked at.
  MemoryStore stored;
  holdSession(stored);
  ClientFactory reuse = factory(stored);
  IdentifiedClient anonymous = reuse.newAPIClient(ctx_);
  ASSERT_TRUE(anonymous.client.ok());
  EXPECT_EQ(anonymous.identity, IdentityKind::Anonymous);
  // Making the client sends nothing, neither to check the stored session nor to renew it.
  EXPECT_TRUE(fake().requests().empty());

  // Without one, the first client creates it.
  MemoryStore empty;
  ClientFactory fresh = factory(empty);
  ASSERT_TRUE(fresh.newAPIClient(ctx_).client.ok());
  EXPECT_EQ(count("POST", "/api/anonymous/sessions"), 1);
  EXPECT_TRUE(empty.stored.hasAnonymousSession());

  // Rotating now: a blank new token changes nothing.
  fake().addFault({{"path", "/api/anonymous/sessions/rotate"},
                   {"body", R"({"code":200,"data":{"anonymous_token":"   ","publisher_id":"p2"}})"}});
  std::string before = empty.stored.getAnonymousToken();
  // The fault answers this first rotation and not the next one. Its blank token is refused, so the
  // stored token stays in place and can be used for the rotation below.
  Result<config::AnonymousSession> blank = fresh.rotateAnonymousSession(ctx_);
  EXPECT_EQ(blank.error().message(), "failed to rotate anonymous token: server returned empty token");
  EXPECT_EQ(empty.stored.getAnonymousToken(), before);
  Result<config::AnonymousSession> rotated = fresh.rotateAnonymousSession(ctx_);
  ASSERT_TRUE(rotated.ok()) << rotated.error().message();
  EXPECT_NE(rotated->Token, before);
  EXPECT_EQ(empty.stored.getAnonymousToken(), rotated->Token);

  MemoryStore none;
  ClientFactory nothing = factory(none);
  // With nothing stored, rotating complains about the session, whereas binding asks for the login
  // first. Once logged in, binding reports the missing session.
  EXPECT_TRUE(nothing.rotateAnonymousSession(ctx_).error().sameAs(config::ErrAnonymousSessionNotFound));
  EXPECT_TRUE(nothing.bindAnonymousSession(ctx_).error().sameAs(config::ErrNotLoggedIn));
  logIn(none);
  // A new factory, so that the record is read as it stands after the login.
  ClientFactory userOnly = factory(none);
  EXPECT_TRUE(userOnly.bindAnonymousSession(ctx_).error().sameAs(config::ErrAnonymousSessionNotFound));

  // Binding moves the session's apps and saves nothing.
  MemoryStore both;
  nlohmann::json user = logIn(both, "bob");
  nlohmann::json session = holdSession(both);
  fake().addApp(session["guest_user_id"], "Anon 1");
  fake().addApp(session["guest_user_id"], "Anon 2");
  ClientFactory binder = factory(both);
  Result<SessionBindResponse> bound = binder.bindAnonymousSession(ctx_);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  // Matches the two apps just added for the session's guest user.
  EXPECT_EQ(bound->MigratedAppCount, 2);
  EXPECT_EQ(bound->ToUserId, user["id"]);
  // Binding leaves the local record alone: the session is still held afterwards, and dropping it
  // is not part of this call.
  EXPECT_EQ(both.saves, 0);
  EXPECT_TRUE(both.stored.hasAnonymousSession());
  nlohmann::json bindRequest = fake().requests("POST", "/api/anonymous/sessions/bind").back();
  EXPECT_EQ(bindRequest["headers"]["authorization"], "Bearer " + user["access_token"].get<std::string>());
  // The bind request carries both identities: the user as the bearer and the session in a header
  // of its own, different from the x-anonymous-token that ordinary requests use.
  EXPECT_EQ(bindRequest["headers"]["x-anonymous-session-token"], session["token"]);

  // An expired access token is not refreshed for the bind.
  fake().control("tokens/expire", {{"user_id", user["id"]}});
  // The service's refusal is passed on with its message, where an ordinary request by the user
  // would have refreshed the token and tried again.
  EXPECT_EQ(binder.bindAnonymousSession(ctx_).error().message(), "failed to bind anonymous session: token expired");
  EXPECT_EQ(count("POST", "/api/auth/refresh"), 0);
}

// A token counts as present when it is not empty, without trimming, so three spaces select the
// user and no anonymous session is created.
TEST(ClientFactoryIdentityTest, AnAccessTokenOfSpacesIsLoggedIn) {
  qh::testing::FakeHTTP http;
  MemoryStore store;
  store.stored.setToken("   ", "");
  ClientFactory clients("https://api.example", http, store.store());
  EXPECT_EQ(clients.currentIdentity(), IdentityKind::User);
  IdentifiedClient client = clients.newAPIClient(Context());
  ASSERT_TRUE(client.client.ok());
  EXPECT_EQ(client.identity, IdentityKind::User);
  ASSERT_TRUE(UserService(*client.client).getMe(Context()).ok());
  // "Bearer " followed by the three spaces of the token, sent exactly as stored.
  EXPECT_EQ(http.requests().back().headers.get("Authorization"), "Bearer    ");

  // The contrast to the token of spaces: with no token at all, the factory refuses to make a
  // client for the user.
  MemoryStore nobody;
  ClientFactory unknown("https://api.example", http, nobody.store());
  EXPECT_TRUE(unknown.newAuthenticatedClient().error().sameAs(config::ErrNotLoggedIn));
}

}  // namespace
}  // namespace qh::service
