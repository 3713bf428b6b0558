/*
 * Errors share immutable data, so a copy keeps the identity that is() looks for along the chain of
 * causes.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace qh {

const std::string& Error::message() const {
  // Static, so the reference returned for an empty error stays valid.
  static const std::string empty;
  return data_ ? data_->message : empty;
}

Error Error::cause() const {
  if (!data_ || !data_->cause) return Error();
  return Error(data_->cause);
}

Error Error::make(std::string message, Error cause) {
  auto data = std::make_shared<Data>();
  data->message = std::move(message);
  data->cause = cause.data_;
  return Error(std::move(data));
}

void failValueOfError(const Error& error) {
  std::fprintf(stderr, "internal error: value of a failed result read (%s)\n", error.message().c_str());
  std::abort();
}

Error newError(std::string message) { return Error::make(std::move(message)); }

bool is(const Error& err, const Error& target) {
  // An empty target matches only success; the loop below would answer false for it.
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

}  // namespace qh
