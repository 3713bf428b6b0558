#pragma once
// Test helper: a resolved configuration from project text, loaded the way
// the commands load it (standard-input source, so nothing touches the disk).
#include <gtest/gtest.h>

#include <string>

#include "config/project_load.h"

namespace qh::testing {

inline config::ResolvedConfig loadProject(const std::string& text) {
  auto loaded = config::loadProjectConfigFromSource(config::ProjectConfigSource{"-", text});
  EXPECT_TRUE(loaded.ok()) << loaded.error().message() << "\n" << text;
  return loaded.ok() ? *loaded : config::ResolvedConfig{};
}

}  // namespace qh::testing
