#pragma once
// The parsed form of a template: a list of nodes (text, actions, if and
// range blocks) whose actions are pipelines of commands.

#include <memory>
#include <string>
#include <vector>

#include "packer/template/value.h"

namespace qh::packer::tmpl {

struct Pipeline;

// One argument of a command.
struct Operand {
  enum class Kind {
    Field,       // .A.B, or "." itself when fields is empty
    Literal,     // a string, number or boolean
    Function,    // the name of a function
    Parenthesis  // a nested pipeline, optionally followed by fields
  };
  Kind kind = Kind::Literal;
  std::vector<std::string> fields;
  Value literal;
  std::string name;
  std::shared_ptr<Pipeline> pipeline;
  // The operand as written, for messages.
  std::string source;
};

struct Command {
  std::vector<Operand> operands;
};

struct Pipeline {
  int line = 0;
  std::vector<Command> commands;
  std::string source;
};

struct Node;
using NodeList = std::vector<std::unique_ptr<Node>>;

struct Node {
  enum class Kind { Text, Action, If, Range };
  Kind kind = Kind::Text;
  int line = 0;
  std::string text;   // Text
  Pipeline pipeline;  // Action, If, Range
  NodeList list;      // If, Range: the body
  NodeList elseList;  // If, Range: after {{else}}; an "else if" is one If node here
};

}  // namespace qh::packer::tmpl
