/*
 * Each constructor saves the old state before changing it and the destructor puts it back, so
 * nested scopes must end in reverse order.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

namespace qh::testing {
namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate getenv's pointer; stays empty for an
  // unset variable.
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, old_); }

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  std::filesystem::current_path(old_, ignored);
}

}  // namespace qh::testing
