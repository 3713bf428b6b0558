#pragma once
// What a publish run reports when it is done, hosted or self-hosted.

#include <string>

#include "util/output.h"

namespace qh::cmd::publish {

struct PublishExecutionResult {
  std::string Provider;
  std::string AppID;        // filled, never printed
  std::string VersionName;  // filled, never printed
  std::string TargetOS;
  std::string TargetArch;
  std::string Channel;
  std::string InstallerURL;
  std::string FeedURL;
  std::string ReleaseURL;
};

// The label lines of the parts that are set, on the out writer; nothing
// without a printer.
void printPublishExecutionResult(util::Output* out, const PublishExecutionResult& result);

}  // namespace qh::cmd::publish
