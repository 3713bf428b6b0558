#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "service/client.h"
#include "service/records.h"

namespace qh::cmd {

class App;

// `channel`: the release channels of the project's hosted app, addressed by
// id or name.
std::unique_ptr<cli::Command> newChannelCmd(App& app);

struct AppChannels {
  std::vector<service::ChannelResponse> channels;  // in reply order
  std::string defaultChannelID;                    // empty when unknown
};

// The app's channels and its default channel id; a failed read of the app
// only leaves the default empty.
Result<AppChannels> loadChannels(const Context& ctx, const service::Client& client, const std::string& appID);

struct ResolvedChannel {
  service::ChannelResponse channel;
  std::string defaultChannelID;
};

// The first channel, in reply order, whose id or else name equals the
// trimmed reference exactly.
Result<ResolvedChannel> resolveChannel(const Context& ctx, const service::Client& client, const std::string& appID,
                                       const std::string& reference);

}  // namespace qh::cmd
