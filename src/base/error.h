#pragma once
// Errors are values: an Error is either empty (success) or holds a message,
// an optional wrapped cause and an identity that sentinels are compared by.

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qh {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // True when this holds an error.
  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  // The full text, as "%v" prints it. Empty for no error.
  const std::string& message() const;
  // The error this one wraps (empty when none).
  Error cause() const;
  // Same identity: both refer to the very same error value.
  bool sameAs(const Error& other) const { return data_ == other.data_; }

  static Error make(std::string message, Error cause = Error());

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> cause;
  };
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// A new error with its own identity, like a package-level sentinel.
Error newError(std::string message);

// True when err or any error it wraps has the identity of target.
bool is(const Error& err, const Error& target);

// Aborts with the error's message: reading the value of an error Result is a
// programming fault, caught in every build type.
[[noreturn]] void failValueOfError(const Error& error);

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  // Reading the value of an error is a programming fault.
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T valueOr(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  T& checked() {
    if (!value_) failValueOfError(error_);
    return *value_;
  }
  const T& checked() const {
    if (!value_) failValueOfError(error_);
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace qh
