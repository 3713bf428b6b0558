/*
 * Prints a publish result as labelled fields, leaving out those without a value; without an output
 * it does nothing.
 */
#include "cmd/publish/result.h"

#include "base/format.h"
#include "base/strings.h"

namespace qh::cmd::publish {

void printPublishExecutionResult(util::Output* out, const PublishExecutionResult& result) {
  if (!out) return;
  if (!isBlank(result.Provider)) out->field("Provider", trim(result.Provider));
  if (!result.Channel.empty()) out->field("Channel", result.Channel);
  // Either half is enough to print the line, so "linux" with no architecture shows as "linux/".
  if (!result.TargetOS.empty() || !result.TargetArch.empty()) {
    out->field("Target", format("%s/%s", result.TargetOS, result.TargetArch));
  }
  if (!isBlank(result.InstallerURL)) out->field("Download URL", trim(result.InstallerURL));
  if (!isBlank(result.FeedURL)) out->field("Feed URL", trim(result.FeedURL));
  if (!isBlank(result.ReleaseURL)) out->field("Release URL", trim(result.ReleaseURL));
}

}  // namespace qh::cmd::publish
