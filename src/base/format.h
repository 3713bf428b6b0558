#pragma once
// Message formatting with the verbs the tool's messages are written in:
// %s %v %d %q %w %x %X %t %c %f %e %g %%, with flags (-, +, 0, space, #),
// width and precision. "%v" of a list of texts prints "[a b c]"; "%q" quotes
// with backslash escapes and cuts a value longer than 200 characters to 200
// and "…"; "%w" prints an error's message and, in errorf, keeps that error
// as the wrapped cause.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace qh {

class FmtArg {
 public:
  enum class Kind { Text, Signed, Unsigned, Float, Bool, Err, List };

  FmtArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  FmtArg(bool b) : kind_(Kind::Bool), signed_(b) {}
  FmtArg(char c) : kind_(Kind::Text), text_(1, c) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char>,
                                      int> = 0>
  FmtArg(T v) : kind_(Kind::Signed), signed_(static_cast<int64_t>(v)) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FmtArg(T v) : kind_(Kind::Unsigned), unsigned_(static_cast<uint64_t>(v)) {}
  FmtArg(double v) : kind_(Kind::Float), float_(v) {}
  FmtArg(float v) : kind_(Kind::Float), float_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Err), error_(e) {}
  FmtArg(const std::vector<std::string>& list) : kind_(Kind::List), list_(list) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t asSigned() const { return signed_; }
  uint64_t asUnsigned() const { return unsigned_; }
  double asFloat() const { return float_; }
  const Error& error() const { return error_; }
  const std::vector<std::string>& list() const { return list_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  Error error_;
  std::vector<std::string> list_;
};

// Formats with the verbs above. wrapped, when given, receives the first
// error argument consumed by "%w".
std::string formatArgs(std::string_view format, const std::vector<FmtArg>& args, Error* wrapped = nullptr);

namespace detail {

// The number of arguments a format text consumes: one per verb, none for
// "%%". Flags, width and precision are skipped as formatArgs reads them.
consteval size_t countFormatVerbs(std::string_view fmt) {
  size_t verbs = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    ++i;
    if (i < fmt.size() && fmt[i] == '%') continue;
    while (i < fmt.size() && std::string_view("-+0 #").find(fmt[i]) != std::string_view::npos) ++i;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    }
    ++verbs;
  }
  return verbs;
}

// A format text checked at compile time against its argument count. A text
// only known at run time goes through formatArgs instead.
template <class... Args>
struct CheckedFormat {
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval CheckedFormat(const S& s) : text(s) {
    if (countFormatVerbs(text) != sizeof...(Args)) throw "format verbs do not match the number of arguments";
  }
  std::string_view text;
};

}  // namespace detail

template <class... Args>
std::string format(detail::CheckedFormat<std::type_identity_t<Args>...> fmt, const Args&... args) {
  return formatArgs(fmt.text, std::vector<FmtArg>{FmtArg(args)...});
}

// A new error whose message is the formatted text; "%w" wraps its argument.
template <class... Args>
Error errorf(detail::CheckedFormat<std::type_identity_t<Args>...> fmt, const Args&... args) {
  Error wrapped;
  std::string message = formatArgs(fmt.text, std::vector<FmtArg>{FmtArg(args)...}, &wrapped);
  return Error::make(std::move(message), wrapped);
}

// A text in double quotes with backslash escapes, as "%q" prints it (but
// never cut).
std::string quote(std::string_view text);

}  // namespace qh
