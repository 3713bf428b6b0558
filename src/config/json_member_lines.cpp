/*
 * Walks a JSON text once, character by character, and records the line of each member name under
 * its path from the top. A stack of open containers mirrors the nesting, and commas and opening
 * brackets tell whether the next string can be a name. The scan checks no syntax, as it counts on
 * text that has already parsed, and it stops at the first name repeated within one object.
 */
#include "config/json_member_lines.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"

namespace qh::config {
namespace {

// One open object or array.
struct Container {
  bool object = false;
  size_t index = 0;                     // of an array: the element being read
  std::string name;                     // of an object: the member being read
  std::map<std::string, size_t> names;  // of an object: the member names so far, with their lines
};

// The offset just past the string literal that opens at text[start].
size_t stringEnd(std::string_view text, size_t start) {
  // A backslash takes the next character with it, so an escaped quote does not end the literal:
  // "a\"b" at offset 0 gives 6.
  size_t i = start + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i + 1;
}

JsonMemberPath pathOf(const std::vector<Container>& open) {
  JsonMemberPath path;
  for (const auto& container : open)
    path.push_back(container.object ? container.name : std::to_string(container.index));
  return path;
}

class MemberScan {
 public:
  Result<JsonMemberLines> run(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        size_t end = stringEnd(text, i);
        if (Error err = onString(text.substr(i, end - i))) return err;
        i = end - 1;
      } else if (c == '\n') {
        ++line_;
      } else if (c == '{' || c == '[') {
        open_.emplace_back();
        open_.back().object = c == '{';
        expectName_ = c == '{';
      } else if (c == '}' || c == ']') {
        if (!open_.empty()) open_.pop_back();
      } else if (c == ',' && !open_.empty()) {
        onComma(open_.back());
      }
    }
    return std::move(lines_);
  }

 private:
  void onComma(Container& top) {
    if (top.object) {
      expectName_ = true;
    } else {
      ++top.index;
    }
  }

  Error onString(std::string_view literal) {
    // The flag alone is not enough: in [{}, "x"] it is still set from the empty object when "x" is
    // read, so the innermost container must be an object too.
    if (!expectName_ || open_.empty() || !open_.back().object) return {};
    expectName_ = false;
    auto decoded = qh::json::parse(literal);
    if (!decoded.ok()) return decoded.error();
    std::string name = decoded->get<std::string>();
    Container& top = open_.back();
    auto [it, fresh] = top.names.emplace(name, line_);
    if (!fresh) return errorf("line %d: key %q already defined at line %d", line_, name, it->second);
    top.name = name;
    lines_[pathOf(open_)] = line_;
    return {};
  }

  std::vector<Container> open_;
  JsonMemberLines lines_;
  size_t line_ = 1;
  bool expectName_ = false;
};

}  // namespace

Result<JsonMemberLines> readJsonMemberLines(std::string_view text) { return MemberScan().run(text); }

}  // namespace qh::config
