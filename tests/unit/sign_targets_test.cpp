// The signing targets: aliases and defaults.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "packer/targets/sign_targets.h"

namespace qh::packer {
namespace {

TEST(SignTargets, AliasesAndDefaults) {
  EXPECT_EQ(targetsSet({"Installer", "LAUNCHER.EXE"}, kDefaultSignTargets),
            (std::set<std::string>{"setup", "launcher"}));
  EXPECT_EQ(targetsSet({}, kDefaultSignTargets), (std::set<std::string>{"setup", "app", "launcher", "updater"}));
  // A bare "exe" means setup, not app. The blank entry adds nothing, and the unknown "dll" passes
  // through unchanged, so the set can hold names outside the defaults.
  EXPECT_EQ(targetsSet({" app-bundle ", "exe", "", "Updater.exe", "dll"}, kDefaultSignTargets),
            (std::set<std::string>{"app", "setup", "updater", "dll"}));
  EXPECT_EQ(normalizeSignTarget(" DMG "), "setup");
  EXPECT_EQ(normalizeSignTarget("  "), "");
}

}  // namespace
}  // namespace qh::packer
