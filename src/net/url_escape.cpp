#include "net/url_escape.h"

namespace qh::net {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

template <class KeepFn>
std::string percentEncode(std::string_view text, KeepFn keep, bool blankAsPlus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos) {
    return percentEncode(
        text, [](unsigned char) { return false; }, false);
  }
  auto keep = [](unsigned char c) {
    return isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
  };
  return percentEncode(text, keep, false);
}

std::string escapeQueryValue(std::string_view text) { return percentEncode(text, isUnreserved, true); }

std::string escapeUnreserved(std::string_view text) { return percentEncode(text, isUnreserved, false); }

}  // namespace qh::net
