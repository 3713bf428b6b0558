#pragma once
// Lexical path operations on slash-separated paths. join concatenates and
// then cleans, so an absolute right side does not replace the left.

#include <functional>
#include <string>
#include <string_view>

namespace qh::path {

// Shortest equivalent path: one slash between elements, "." and ".."
// resolved lexically; "" becomes ".".
std::string clean(std::string_view p);
std::string join(std::string_view a, std::string_view b);
template <class... Rest>
std::string join(std::string_view a, std::string_view b, const Rest&... rest) {
  return join(join(a, b), rest...);
}
bool isAbs(std::string_view p);
// Last element ("." for empty, "/" for root), trailing slashes ignored.
std::string base(std::string_view p);
// All but the last element, cleaned.
std::string dir(std::string_view p);
// A name for exactly one element of a folder: not empty, not "." or "..",
// and no slash, backslash or NUL.
bool isPlainName(std::string_view name);
// Whether test holds for one of the slash-separated elements of p, the
// empty ones included, taken in order.
bool anyElement(std::string_view p, const std::function<bool(std::string_view element)>& test);
// Extension of the last element including the dot, or "".
std::string ext(std::string_view p);
// Makes p absolute against the working directory, then cleans it.
std::string absolute(std::string_view p);
// Whether target lies in or at base, both made absolute and cleaned,
// compared byte for byte by whole elements (a sibling "base-x" is outside).
// False when either cannot be made absolute.
bool isWithin(std::string_view base, std::string_view target);
// target relative to basePath, lexically; empty with ok=false when impossible.
std::string rel(std::string_view basePath, std::string_view target, bool* ok);
// p with every backslash turned into a slash: a Windows-style path as these
// operations read it.
std::string toSlash(std::string_view p);
// An artifact path as the tool shows it: trimmed; a relative path only
// cleaned; an absolute one relative to the working directory when it has
// such a form, else as it is.
std::string formatCLIArtifactPath(std::string_view p);

}  // namespace qh::path
