#pragma once
// The browser login's callback: a loopback address that the authorize page
// posts the user's tokens to, the authorize-page address that names it, and
// the wait for that post.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "loopback/listener.h"

namespace qh::cmd {

struct CallbackResult {
  std::string AccessToken;
  std::string RefreshToken;

  template <class V>
  void fields(V& v) {
    v("access_token", AccessToken);
    v("refresh_token", RefreshToken);
  }
};

// The callback's listening sockets; port <= 0 lets the system choose.
// Fails with "failed to listen on port: <cause>".
Result<loopback::Listener> startCallbackServer(int64_t port);

// "http://localhost:<port>/callback"
std::string callbackURL(int port);

// "<authorize page>?callback_url=<callback URL, query-escaped>"
std::string buildAuthURL(const std::string& authorizeURL, const std::string& callbackURL);

// The origin of an absolute URL, written the way a browser writes an Origin
// header: lower-case scheme and host, the port only when not the scheme's
// default.
std::string urlOrigin(const std::string& url);

// Serves "/callback" on the listener until the first of: a post of the
// tokens (the result), a post that ends the login (its error), the limit
// ("authorization timed out"), or ctx done (ctx's error). Posts from pages
// of another origin than allowedOrigin are refused, and so are connections
// that another user owns, or whose owner cannot be told, before their
// request is read; warn hears why at the first such refusal, from the
// server's task. The server is shut down on every way out, waiting at most
// a second for requests in progress; warn is not called after the return.
Result<CallbackResult> waitForCallback(const Context& ctx, loopback::Listener listener,
                                       const std::string& allowedOrigin, std::chrono::milliseconds limit,
                                       std::function<void(const std::string&)> warn);

}  // namespace qh::cmd
