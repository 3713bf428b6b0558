/*
 * Builds paths below two folders fixed at compile time, and checks that a built fixture is there
 * before handing out its path.
 */
#include "support/fixtures.h"

#include <filesystem>
#include <stdexcept>

// QH_TESTS_DIR and QH_PE_FIXTURES_DIR are set by the build for this file.

namespace qh::testing {

std::string testsPath(const std::string& relative) { return std::string(QH_TESTS_DIR) + "/" + relative; }

std::string fixturePath(const std::string& relative) { return testsPath("fixtures/" + relative); }

std::string peFixture(const std::string& name) {
  std::string path = std::string(QH_PE_FIXTURES_DIR) + "/" + name;
  // Stops here naming the target to build, instead of failing later wherever the path is opened.
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error(path + " is missing: build the target qh_pe_fixtures (part of a full build)");
  }
  return path;
}

std::string copyPeFixture(const std::string& name, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Without this option a second copy to the same path would throw.
  std::filesystem::copy_file(peFixture(name), path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

}  // namespace qh::testing
