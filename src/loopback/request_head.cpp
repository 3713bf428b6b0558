/*
 * Turns the text of a request head into method, path and header fields, all or nothing: one
 * malformed line rejects the whole head. The request line is checked first, then each later line
 * as a field. Repeated fields stay separate entries in the order they came, with their names' case
 * unchanged.
 */
#include "loopback/request_head.h"

#include "base/strings.h"

namespace qh::loopback {
namespace {

// RFC 9110 token characters, which a method and a field name are made of.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Cuts at the first and last space, so "POST /done?a=1 HTTP/1.1" gives method "POST" and path
// "/done". A further space would land in the target and is refused there. head is written only
// after every check has passed.
bool parseRequestLine(std::string_view line, RequestHead& head) {
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, last - first - 1);
  std::string_view version = line.substr(last + 1);
  if (!isToken(method) || !target.starts_with("/") || target.find(' ') != std::string_view::npos) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  head.method = std::string(method);
  head.path = std::string(target.substr(0, target.find('?')));
  return true;
}

}  // namespace

std::optional<RequestHead> parseRequestHead(std::string_view text) {
  RequestHead head;
  std::vector<std::string> lines = split(text, "\r\n");
  if (lines.empty() || !parseRequestLine(lines[0], head)) return std::nullopt;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    // The name is not trimmed, so "Host : x" fails on its space, as does a continuation line that
    // starts with one.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return std::nullopt;
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpaces(line.substr(colon + 1))));
  }
  return head;
}

}  // namespace qh::loopback
