/*
 * Runs the browser login and the local logout. For a login it opens a loopback listener, puts that
 * listener's address in the authorize URL, opens the browser and blocks in waitForCallback until
 * tokens, an error or the limit arrives. The tokens are then saved through the client factory, and
 * a saved anonymous session is bound to the account last, since the binding needs the new
 * credentials in place. Logout clears the stored tokens and keeps the anonymous session.
 */
#include "cmd/login_cmd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/process.h"
#include "cmd/app.h"
#include "cmd/login_callback.h"
#include "cmd/runtime.h"
#include "net/auth_transport.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// Five minutes for the user to finish in the browser; after that waitForCallback gives
// "authorization timed out" and nothing is saved.
constexpr auto kAuthorizationLimit = std::chrono::seconds(300);

// Starts the desktop's URL opener without waiting for it.
Error openBrowser(const std::string& url) {
  // The URL is an argv element of its own, so no shell splits it at "?" or "&". The opener's
  // output is discarded to keep it out of the command's own messages.
  ProcessSpec spec;
  spec.argv = {"xdg-open", url};
  spec.output = OutputMode::Discard;
  return startDetached(spec);
}

// The user's name from the service, with the new access token; nothing on
// any failure.
std::optional<std::string> lookUpUsername(App& app, const Context& ctx, const std::string& accessToken) {
  // The client is built around the token just received, because runLogin calls this before that
  // token is saved.
  auto transport = std::make_shared<net::AuthenticatedHTTPClient>(app.httpClient(), accessToken);
  service::Client client(app.apiClients().apiBase(), transport);
  auto me = service::UserService(client).getMe(ctx);
  // Both checks are needed: the call can succeed while the reply's own Code reports a failure.
  if (me.ok() && me->Code == 200) return me->Data.Username;
  return std::nullopt;
}

// Moves the saved anonymous session's apps into the new account. Only a
// failed save after a successful bind fails the login.
Error bindAfterLogin(App& app, const Context& ctx, const config::AnonymousSession& session, util::Output& out) {
  service::ClientFactory& factory = app.apiClients();
  auto bound = factory.bindAnonymousSession(ctx);
  // A failed bind does not undo the login. The session is marked as pending and the user is
  // pointed to the retry command; if the mark cannot be saved either, that too is only a warning,
  // and the login still counts as successful.
  if (!bound.ok()) {
    if (Error err = factory.markBindPending(session)) {
      out.warning(format("Logged in, but failed to persist pending anonymous bind state: %v", err));
    }
    out.warning(format("Logged in, but failed to bind anonymous session automatically: %v", bound.error()));
    out.info("Run 'quillhaven anonymous bind' to retry migration");
    return {};
  }
  // The service has taken the apps by now, so the local session is dropped. An error here is
  // returned although runLogin has already saved the new tokens.
  if (Error err = factory.forgetBoundSession(session)) {
    out.errorDetail("Failed to save config after binding anonymous session", err);
    return err;
  }
  out.info(format("Migrated %d anonymous app(s) into your account", bound->MigratedAppCount));
  return {};
}

// Each step depends on the one before: configuration, listener, browser, tokens, save, bind. A
// return before updateCredentials leaves the stored credentials without the new tokens.
Error runLogin(App& app, const std::string& apiBase, int64_t port) {
  Context ctx = app.context();
  util::Output& out = app.output();
  auto loaded = loadCommandRuntimeConfig(app, out, apiBase);
  if (!loaded.ok()) return loaded.error();
  config::Config& credentials = **loaded;

  // The listener must be open before the URL is built: with port 0 the system picks the port, and
  // only listener->port() knows which one it is.
  auto listener = startCallbackServer(port);
  if (!listener.ok()) {
    out.errorDetail("Failed to start local callback server", listener.error());
    return listener.error();
  }
  const std::string& authorizeURL = app.addresses().authorizeURL;
  std::string authURL = buildAuthURL(authorizeURL, callbackURL(listener->port()));
  out.info("Opening browser for authorization...");
  out.info(format("Authorization URL: %s", authURL));
  // A true value is an error. It does not end the login, because the URL printed above can be
  // opened by hand while the listener waits.
  if (openBrowser(authURL)) {
    out.warning("Failed to open browser automatically. Please copy the URL above and open it in your browser.");
  }
  out.info("Waiting for authorization...");
  auto warn = [&out](const std::string& message) { out.warning(message); };
  // The listener is moved away here, so its port had to be read earlier. The origin comes from the
  // same authorizeURL that was opened, so posts from that page pass the origin check. The warn
  // callback may hold out by reference because it is not called after the return.
  auto tokens = waitForCallback(ctx, std::move(listener).value(), urlOrigin(authorizeURL), kAuthorizationLimit, warn);
  if (!tokens.ok()) {
    out.errorDetail("Authorization failed", tokens.error());
    return tokens.error();
  }

  // A failed look-up keeps the name stored before.
  std::optional<std::string> name = lookUpUsername(app, ctx, tokens->AccessToken);
  auto saved = app.apiClients().updateCredentials([&](config::Config& stored) {
    stored.setToken(tokens->AccessToken, tokens->RefreshToken);
    if (name) stored.setUsername(*name);
    return true;
  });
  if (!saved.ok()) {
    out.errorDetail("Failed to save config", saved.error());
    return saved.error();
  }
  if (credentials.hasAnonymousSession()) {
    if (Error err = bindAfterLogin(app, ctx, *credentials.Anonymous, out)) return err;
  }
  if (credentials.Username) {
    out.success(format("Logged in successfully! Welcome, %s", *credentials.Username));
  } else {
    out.success("Logged in successfully!");
  }
  return {};
}

// Three cases: a logged-in user is logged out, an anonymous session alone is only reported, and
// with neither there is a plain warning. The last two change nothing and still return success.
Error runLogout(App& app) {
  util::Output& out = app.output();
  auto loaded = loadCommandRuntimeConfig(app, out, "");
  if (!loaded.ok()) return loaded.error();
  config::Config& credentials = **loaded;
  // Such a copy is never written, so clearing its tokens would change
  // nothing: the next run would act as the same user again.
  if (credentials.isLoggedIn() && !credentials.WorkingCopy.empty()) {
    return errorf(
        "not logged out: the credentials in use were read from %s, which the tool does not change; "
        "remove that file to log out",
        credentials.WorkingCopy);
  }
  if (credentials.isLoggedIn()) {
    // Copied before the update, so that the closing message has the name whatever the update does
    // to the credentials.
    std::string name = credentials.Username.value_or("");
    auto saved = app.apiClients().updateCredentials([](config::Config& stored) {
      // The login is checked again on the stored copy, which may no longer hold one; false is
      // returned then and the copy is left as it was.
      if (!stored.isLoggedIn()) return false;
      stored.clearToken();
      return true;
    });
    if (!saved.ok()) {
      out.errorDetail("Failed to save config", saved.error());
      return saved.error();
    }
    out.success(name.empty() ? std::string("Logged out") : format("Logged out: %s", name));
    if (credentials.hasAnonymousSession()) {
      out.info("Anonymous session kept; remote commands while logged out will continue using it");
    }
  } else if (credentials.hasAnonymousSession()) {
    out.warning("User is not logged in; anonymous session remains available");
  } else {
    out.warning("Not logged in");
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newLoginCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("login", "Log in to QuillHaven",
                                            "Log in to QuillHaven via browser authorization.");
  // The flags hold raw pointers to these values, while the run callback shares their ownership and
  // so keeps them alive for as long as it exists. The app is captured by reference and must
  // outlive the command.
  auto apiBase = std::make_shared<std::string>();
  auto port = std::make_shared<int64_t>(0);
  cmd->flags().bindString(apiBase.get(), "api-base", 0, "", "API base URL");
  cmd->flags().bindInt(port.get(), "port", 0, 0, "Local callback server port (default: auto)");
  cmd->run = [&app, apiBase, port](cli::Command&, const cli::Args&) { return runLogin(app, *apiBase, *port); };
  return cmd;
}

std::unique_ptr<cli::Command> newLogoutCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("logout", "Log out", "Clear locally saved login credentials.");
  cmd->run = [&app](cli::Command&, const cli::Args&) { return runLogout(app); };
  return cmd;
}

}  // namespace qh::cmd
