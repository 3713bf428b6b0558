// The setup target: one supported target from package.targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/build.h"
#include "packer/targets/setup_targets.h"
#include "support/packer_project.h"
#include "support/recording_logger.h"

namespace qh::packer {
namespace {

TEST(SetupTargets, OneSupportedTarget) {
  struct Case {
    std::vector<std::string> targets;
    // An empty message marks a case that must resolve to target; otherwise message is the exact
    // error text and target stays unused.
    std::string target, message;
  };
  // The limit of one applies to distinct targets after aliases are resolved: "Inno" and
  // "innosetup" both become inno and pass, while "zip" and "dir" remain two and are refused.
  // Errors quote the spelling from the input, as with "AppImage".
  for (const Case& c : std::vector<Case>{
           {{}, "inno", ""},
           {{"Inno", "innosetup"}, "inno", ""},
           {{" default "}, "inno", ""},
           {{""}, "inno", ""},
           {{"unpack"}, "dir", ""},
           {{"Unpacked", "dir"}, "dir", ""},
           {{"appx"}, "msix", ""},
           {{"zip", "dir"}, "", "package.targets currently supports exactly one target, got [zip dir]"},
           {{"dmg"}, "", "package.targets contains unsupported target \"dmg\" on current OS windows"},
           {{"AppImage"}, "", "package.targets contains unsupported target \"AppImage\" on current OS windows"},
           {{"nsis"}, "", "package.targets contains unsupported target \"nsis\" on current OS windows"},
       }) {
    auto target = effectiveSetupTarget(c.targets);
    // Folding value and error into one string means an unexpected failure prints its message in
    // the mismatch.
    EXPECT_EQ(target.ok() ? *target : target.error().message(), c.message.empty() ? c.target : c.message);
  }
  testing::SampleProject project;
  qh::testing::RecordingLogger logger;
  testing::NoResources resources;
  StandardPackers packers;
  Builder builder(project.build, logger, resources, packers);
  // These assignments come after the builder is constructed, so it has to consult the current
  // targets on each call. The pair rejected above must yield "inno" here instead of an error.
  project.resolved.Package.Targets = {"zip", "dir"};
  EXPECT_EQ(builder.currentSetupTarget(), "inno");
  project.resolved.Package.Targets = {"ZIP"};
  EXPECT_EQ(builder.currentSetupTarget(), "zip");
}

}  // namespace
}  // namespace qh::packer
