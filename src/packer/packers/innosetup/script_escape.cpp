/*
 * Escapes text for the different places of a script through one table-driven routine, which first
 * refuses characters that would break a line. The four public functions differ just in their
 * tables, and scriptFunctions wraps them so that a template can call them by name; a refusal then
 * surfaces as a template error.
 */
#include "packer/packers/innosetup/script_escape.h"

#include "base/format.h"

namespace qh::packer::innosetup {

Error checkSingleLine(std::string_view what, std::string_view text) {
  // The length of 3 is needed: without it the view would end before the NUL and that character
  // would go unnoticed.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return Error();
  return errorf("%s must not contain line breaks or NUL characters: %q", what, text);
}

namespace {

// Replaces each character found in from by the text at the same index of to.
Result<std::string> escape(std::string_view text, std::string_view from, const std::vector<std::string_view>& to) {
  // Needs one entry in to for each character of from. The text is read once and replacements are
  // not read again, so "%," becomes "%25%2c" and the new percent signs stay single.
  if (Error err = checkSingleLine("Inno Setup script value", text)) return err;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    size_t at = from.find(c);
    if (at == std::string_view::npos) {
      out.push_back(c);
    } else {
      out += to[at];
    }
  }
  return out;
}

// The function keeps the name as a pointer, so it must outlive the map; string literals do.
tmpl::Function asFunction(Result<std::string> (*escaper)(std::string_view), const char* name) {
  return [escaper, name](const std::vector<tmpl::Value>& args) -> Result<tmpl::Value> {
    if (args.size() != 1 || args[0].kind() != tmpl::Value::Kind::Text)
      return errorf("%s takes one text argument", name);
    Result<std::string> escaped = escaper(args[0].text());
    if (!escaped.ok()) return escaped.error();
    return tmpl::Value(std::move(escaped).value());
  };
}

}  // namespace

Result<std::string> innoConst(std::string_view text) { return escape(text, "{", {"{{"}); }

// For example, a"{b becomes a""{{b.
Result<std::string> innoParam(std::string_view text) { return escape(text, "\"{", {"\"\"", "{{"}); }

Result<std::string> innoPath(std::string_view text) { return escape(text, "\"", {"\"\""}); }

Result<std::string> innoMessageArg(std::string_view text) {
  return escape(text, "%,|{}\"", {"%25", "%2c", "%7c", "%7b", "%7d", "\"\""});
}

tmpl::FuncMap scriptFunctions() {
  return {
      {"innoConst", asFunction(innoConst, "innoConst")},
      {"innoParam", asFunction(innoParam, "innoParam")},
      {"innoPath", asFunction(innoPath, "innoPath")},
      {"innoMessageArg", asFunction(innoMessageArg, "innoMessageArg")},
  };
}

}  // namespace qh::packer::innosetup
