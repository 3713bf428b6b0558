#pragma once
// Adapter projects in tests.
//
//   loadProject(yaml)                 a resolved configuration from project text,
//                                     loaded the way the commands load it
//                                     (standard-input source: no disk)
//   writeFixturePlugin(folder, mode)  <folder>/qh-plugin-fixture, running the
//                                     stand-in plugin of the fixtures in mode
#include <gtest/gtest.h>

#include <string>

#include "config/project_load.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace qh::testing {

inline config::ResolvedConfig loadProject(const std::string& text) {
  auto loaded = config::loadProjectConfigFromSource(config::ProjectConfigSource{"-", text});
  EXPECT_TRUE(loaded.ok()) << loaded.error().message() << "\n" << text;
  return loaded.ok() ? *loaded : config::ResolvedConfig{};
}

// Writes <folder>/qh-plugin-fixture, which runs the stand-in plugin in mode.
inline void writeFixturePlugin(const std::string& folder, const std::string& mode) {
  writeExecutable(folder + "/qh-plugin-fixture",
                  "#!/bin/sh\nexec python3 '" + fixturePath("plugins/stdio_plugin.py") + "' --mode " + mode + "\n");
}

}  // namespace qh::testing
