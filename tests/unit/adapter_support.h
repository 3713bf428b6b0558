#pragma once
// Test helpers for adapter projects: a resolved configuration from project
// text, loaded the way the commands load it (standard-input source, so
// nothing touches the disk), and the stand-in plugin of the fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/project_load.h"
#include "test_dirs.h"

namespace qh::testing {

inline config::ResolvedConfig loadProject(const std::string& text) {
  auto loaded = config::loadProjectConfigFromSource(config::ProjectConfigSource{"-", text});
  EXPECT_TRUE(loaded.ok()) << loaded.error().message() << "\n" << text;
  return loaded.ok() ? *loaded : config::ResolvedConfig{};
}

// Writes <folder>/qh-plugin-fixture, which runs the stand-in plugin in mode.
inline void writeFixturePlugin(const std::string& folder, const std::string& mode) {
  std::string program = folder + "/qh-plugin-fixture";
  writeFile(program, "#!/bin/sh\nexec python3 '" + fixturePath("plugins/stdio_plugin.py") + "' --mode " + mode + "\n");
  ::chmod(program.c_str(), 0755);
}

}  // namespace qh::testing
