#pragma once
// Scoped changes of the process environment, undone at the end of scope.
//
//   ScopedEnv home("HOME", dir.path());       sets HOME
//   ScopedEnv gone("HTTP_PROXY", std::nullopt); unsets it
//   ScopedCwd cwd(dir.path());                 changes the working directory

#include <filesystem>
#include <optional>
#include <string>

namespace qh::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace qh::testing
