/*
 * Makes text fit for XML in two layers: xmlEscape replaces the markup characters, and
 * xmlEscapeChecked first walks the text rune by rune and returns an error at the first one XML
 * cannot hold. xmlFunction wraps the checked form for use in templates.
 */
#include "packer/template/xml_escape.h"

#include "base/format.h"
#include "base/utf8.h"

namespace qh::packer::tmpl {
namespace {

bool allowedInXML(int32_t rune) {
  return rune == 0x9 || rune == 0xA || rune == 0xD || (rune >= 0x20 && rune <= 0xD7FF) ||
         (rune >= 0xE000 && rune <= 0xFFFD) || (rune >= 0x10000 && rune <= 0x10FFFF);
}

}  // namespace

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working on bytes is enough, since UTF-8 encodes other characters with bytes of 0x80 and above.
  // Output is not scanned again, so an "&amp;" in the input becomes "&amp;amp;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

Result<std::string> xmlEscapeChecked(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t consumed = 0;
    int32_t rune = utf8::decodeRune(text.substr(at), &consumed);
    if (rune < 0) return errorf("text %q is not valid UTF-8 and cannot be written into XML", text);
    if (!allowedInXML(rune)) {
      return errorf("text %q holds the character U+%04X, which XML 1.0 does not allow", text, rune);
    }
    at += consumed;
  }
  return xmlEscape(text);
}

Function xmlFunction() {
  return [](const std::vector<Value>& args) -> Result<Value> {
    // Numbers and booleans are refused, not converted to text.
    if (args.size() != 1 || args[0].kind() != Value::Kind::Text) return newError("xml takes one text argument");
    Result<std::string> escaped = xmlEscapeChecked(args[0].text());
    if (!escaped.ok()) return escaped.error();
    return Value(std::move(escaped).value());
  };
}

}  // namespace qh::packer::tmpl
