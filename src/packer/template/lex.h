#pragma once
// Splits a template into text and the tokens of its actions. Trim markers
// are applied here: "{{- " removes the white space before the action,
// " -}}" the white space after it. Comments produce no token.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/template/value.h"

namespace qh::packer::tmpl {

struct Token {
  enum class Kind {
    Text,
    LeftDelim,
    RightDelim,
    Field,  // fields: ".A.B" gives {A, B}; attached when right after ")"
    Dot,
    Literal,     // string, number or boolean in value
    Identifier,  // function names and keywords
    Pipe,
    LeftParen,
    RightParen,
    End,  // end of the template
  };
  Kind kind = Kind::Text;
  int line = 1;
  std::string text;  // the token as written (Text: the text itself)
  std::vector<std::string> fields;
  bool attached = false;
  Value value;
};

// The tokens, or an error "template: <name>:<line>: <reason>".
Result<std::vector<Token>> lexTemplate(const std::string& name, std::string_view text);

}  // namespace qh::packer::tmpl
