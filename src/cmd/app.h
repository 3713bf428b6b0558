#pragma once
// The run object: made once per run by execute() and handed to every
// command. It carries this executable's service addresses, the console
// printer on the commands' own streams, the cancellation context, the
// project-config source, and the collaborators a command may need, each made
// on first use.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cmd/bundle_resources.h"
#include "cmd/config_input.h"
#include "net/curl_client.h"
#include "net/http_client.h"
#include "packer/packer_factory.h"
#include "resource/manager.h"
#include "service/client_factory.h"
#include "util/output.h"

namespace qh::cli {
class Command;
}

namespace qh::cmd {

struct ServiceAddresses {
  std::string apiBase{};         // REST API of the hosted service
  std::string authorizeURL{};    // browser login page
  std::string resourceBase{};    // static resource host
  std::string downloadDomain{};  // public download domain
  std::string githubAPIBase{};   // GitHub REST API, for publishing to GitHub releases
};

// Limits of every network request of the run; only the test executable
// shortens them.
struct NetworkLimits {
  std::chrono::seconds stall = net::kDefaultStallLimit;  // see net::CurlClientOptions::stallLimit
};

class App {
 public:
  explicit App(ServiceAddresses addresses, NetworkLimits networkLimits = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The root command whose streams and context the commands use.
  void bindRoot(cli::Command& root) { root_ = &root; }
  // Where interrupt clean-up actions go; execute() points it at the
  // process's interrupt handler.
  void setInterruptCleanups(std::function<void(std::function<void()>)> registrar) {
    interruptCleanups_ = std::move(registrar);
  }

  const ServiceAddresses& addresses() const { return addresses_; }
  const NetworkLimits& networkLimits() const { return networkLimits_; }
  Context context() const;
  // The printer on the root command's output, error and input streams.
  util::Output& output();
  ProjectConfigInput& projectConfig() { return projectConfig_; }
  // Runs action once if the run is interrupted (newest first).
  void onInterrupt(std::function<void()> action);
  // Called by a command at a step where being killed would do the most
  // harm, so the test executable can stop the process exactly there. The
  // shipped executable sets no hook.
  void setStepHook(std::function<void(std::string_view step)> hook) { stepHook_ = std::move(hook); }
  void reached(std::string_view step) const {
    if (stepHook_) stepHook_(step);
  }

  resource::Manager& launcherBundles();
  packer::ResourceProvider& bundleResources() { return bundleResources_; }
  const packer::PackerFactory& packers() const { return packers_; }
  net::HTTPClient& httpClient();
  // The hosted service's clients for this run, on the user's credentials.
  service::ClientFactory& apiClients();

 private:
  ServiceAddresses addresses_;
  NetworkLimits networkLimits_;
  cli::Command* root_ = nullptr;
  std::unique_ptr<util::Output> output_;
  ProjectConfigInput projectConfig_;
  std::function<void(std::function<void()>)> interruptCleanups_;
  std::function<void(std::string_view)> stepHook_;
  std::mutex mu_;
  std::shared_ptr<resource::Manager> launcherBundles_;
  std::shared_ptr<net::HTTPClient> httpClient_;
  std::unique_ptr<service::ClientFactory> apiClients_;
  BundleResources bundleResources_;
  packer::StandardPackers packers_;
};

}  // namespace qh::cmd
