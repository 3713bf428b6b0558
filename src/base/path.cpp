/*
 * Handles slash-separated paths as text; only absolute() asks the system, for the working
 * directory, and isWithin and formatCLIArtifactPath depend on that answer. clean() is the common
 * ground: its results have no doubled slashes, no "." inside a longer path, and ".." only at the
 * front of a relative one, which the comparisons in isWithin and rel build on. Links are not
 * looked at here; kernelPath handles a ".." that follows one.
 */
#include "base/path.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace qh::path {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    std::string_view elem = p.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // In "a/../../b" the first ".." removes a and the second, with nothing left to remove,
      // stays: "../b". Above the root there is nothing, so "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return clean(joined);
}

bool isAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" yields "/" and not "."; "a/b/" yields "a/b".
  return clean(p.substr(0, slash + 1));
}

bool isPlainName(std::string_view name) {
  // The explicit length brings the NUL byte into the set; without it the text would end before
  // that byte.
  constexpr std::string_view kSeparators("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

// Empty elements are tested too: "/a/" gives "", "a" and "", and an empty path gives one empty
// element.
bool anyElement(std::string_view p, const std::function<bool(std::string_view element)>& test) {
  for (size_t start = 0;;) {
    const size_t end = std::min(p.find('/', start), p.size());
    if (test(p.substr(start, end - start))) return true;
    if (end == p.size()) return false;
    start = end + 1;
  }
}

std::string ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

std::string absolute(std::string_view p) {
  if (isAbs(p)) return clean(p);
  std::string cwd;
  // getcwd allocates the buffer, so it is freed here. On failure cwd stays empty and the result is
  // relative, which is why isWithin tests both paths again.
  if (char* got = ::getcwd(nullptr, 0)) {
    cwd = got;
    ::free(got);
  }
  return join(cwd, p);
}

bool isWithin(std::string_view base, std::string_view target) {
  std::string absBase = absolute(base);
  const std::string absTarget = absolute(target);
  if (!isAbs(absBase) || !isAbs(absTarget)) return false;
  if (absBase == absTarget) return true;
  // The closing slash keeps "/a/b" from containing "/a/bc"; the root already ends in one.
  if (!absBase.ends_with('/')) absBase += '/';
  return absTarget.starts_with(absBase);
}

std::string rel(std::string_view basePath, std::string_view target, bool* ok) {
  std::string b = clean(basePath), t = clean(target);
  *ok = true;
  if (b == t) return ".";
  if (isAbs(b) != isAbs(t)) {
    *ok = false;
    return "";
  }
  auto bs = b == "." ? std::vector<std::string>{} : split(isAbs(b) ? b.substr(1) : b, "/");
  auto ts = t == "." ? std::vector<std::string>{} : split(isAbs(t) ? t.substr(1) : t, "/");
  if (b == "/") bs.clear();
  if (t == "/") ts.clear();
  size_t common = 0;
  while (common < bs.size() && common < ts.size() && bs[common] == ts[common]) ++common;
  for (size_t k = common; k < bs.size(); ++k) {
    // A ".." left in the base cannot be walked back, because the name of the folder it left is not
    // in the text.
    if (bs[k] == "..") {
      *ok = false;
      return "";
    }
  }
  std::vector<std::string> out;
  // From "/a/b/c" to "/a/d" one element is common, so two steps up and then d give "../../d".
  for (size_t k = common; k < bs.size(); ++k) out.push_back("..");
  for (size_t k = common; k < ts.size(); ++k) out.push_back(ts[k]);
  return out.empty() ? "." : qh::join(out, "/");
}

std::string toSlash(std::string_view p) { return replaceAll(p, "\\", "/"); }

std::string formatCLIArtifactPath(std::string_view raw) {
  std::string p = trim(raw);
  if (p.empty()) return "";
  if (!isAbs(p)) return clean(p);
  bool ok = false;
  std::string relative = rel(absolute("."), p, &ok);
  // With no working directory to be had, rel refuses the mixed pair and the trimmed absolute path
  // is returned.
  return ok ? relative : p;
}

}  // namespace qh::path
