/*
 * Creates the run's shared services on first use and hands out references to them. One mutex
 * guards the printer, bundle manager, HTTP client and client factory, so concurrent first calls
 * make each of them once. The root command should be bound before the first use, because the
 * printer keeps the streams it was made with.
 */
#include "cmd/app.h"

#include "cli/command.h"
#include "net/curl_client.h"

namespace qh::cmd {

App::App(ServiceAddresses addresses, NetworkLimits networkLimits)
    : addresses_(std::move(addresses)),
      networkLimits_(networkLimits),
      bundleResources_([this]() -> resource::Manager& { return launcherBundles(); }) {}

Context App::context() const { return root_ ? root_->context() : Context::background(); }

util::Output& App::output() {
  std::lock_guard lock(mu_);
  if (!output_) {
    output_ = root_ ? std::make_unique<util::Output>(root_->out(), root_->err(), root_->inputFd())
                    : std::make_unique<util::Output>(stdoutSink(), stderrSink());
  }
  return *output_;
}

void App::onInterrupt(std::function<void()> action) {
  // Without a registrar the action is dropped and will not run.
  if (interruptCleanups_) interruptCleanups_(std::move(action));
}

resource::Manager& App::launcherBundles() {
  std::lock_guard lock(mu_);
  if (!launcherBundles_)
    launcherBundles_ = resource::newManager(addresses_.resourceBase, networkLimits_.stall, context());
  return *launcherBundles_;
}

net::HTTPClient& App::httpClient() {
  std::lock_guard lock(mu_);
  if (!httpClient_) httpClient_ = net::newCurlClient({.stallLimit = networkLimits_.stall});
  return *httpClient_;
}

service::ClientFactory& App::apiClients() {
  // Fetched before locking, because httpClient() takes the same non-recursive mutex and would
  // deadlock below. The warning callback reaches that mutex too, through output(), so it must not
  // run while the lock is held.
  net::HTTPClient& http = httpClient();
  std::lock_guard lock(mu_);
  if (!apiClients_) {
    auto warn = [this](const std::string& message) { output().warning(message); };
    service::CredentialsStore store = service::fileCredentialsStore(warn);
    // Wraps the loader so that the step hook fires after each read of the credentials, whether or
    // not it succeeded.
    store.load = [this, load = std::move(store.load)] {
      Result<config::Config> loaded = load();
      reached("credentials read");
      return loaded;
    };
    apiClients_ = std::make_unique<service::ClientFactory>(addresses_.apiBase, http, std::move(store));
  }
  return *apiClients_;
}

}  // namespace qh::cmd
