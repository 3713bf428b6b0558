/*
 * Builds the node tree by recursive descent over the finished token vector. parseList collects
 * sibling nodes and calls parseBlock for if and range, which calls parseList again for the bodies;
 * parsePipeline and parseOperand do the same for commands and parentheses. All share the cursor
 * pos_ and the counter depth_. Each method leaves the cursor just behind what it consumed, and the
 * first error travels up through every caller, so no partial tree is returned.
 */
#include "packer/template/parse.h"

#include "base/format.h"
#include "packer/template/lex.h"

namespace qh::packer::tmpl {
namespace {

using K = Token::Kind;

// Blocks ({{if}}, {{range}}, each {{else if}}) and parenthesized pipelines
// inside each other. Parsing, running and freeing the tree recurse once per
// level, so the depth stays well within the stack.
constexpr int kMaxNesting = 512;

class Parser {
 public:
  Parser(const std::string& name, std::vector<Token> tokens, const std::set<std::string>& functions)
      : name_(name), tokens_(std::move(tokens)), functions_(functions) {}

  Result<NodeList> run() {
    NodeList list;
    std::string ending;
    if (Error err = parseList(list, ending)) return err;
    // At the top level no block is open, so a stray {{end}} or {{else}} is an error here.
    if (!ending.empty()) return fail(format("unexpected {{%s}}", ending));
    return list;
  }

 private:
  // Looking past the end yields the last token, End, again. The vector must not be empty, or
  // size() - 1 would wrap around.
  const Token& peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  // The cursor stops at End and does not pass it. tokens_ is not changed while parsing, so the
  // returned reference stays valid after further calls.
  const Token& next() {
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) pos_++;
    return t;
  }
  // Reports the line of the token at the cursor, which is the one after the last token consumed.
  Error fail(std::string_view reason) const { return errorf("template: %s:%d: %s", name_, peek().line, reason); }

  Error tooDeep() const { return fail(format("actions nest deeper than %d levels", kMaxNesting)); }

  // Counts one level of nesting for as long as it lives.
  struct Nested {
    // Tying the count to scope lets the early error returns restore it as well.
    explicit Nested(int& depth) : depth_(depth) { depth_++; }
    ~Nested() { depth_--; }
    int& depth_;
  };

  bool isKeyword(const Token& t, std::string_view word) const { return t.kind == K::Identifier && t.text == word; }

  // Parses nodes up to the end of the template, or up to {{end}} or {{else}}
  // (consumed up to the keyword; ending names it).
  Error parseList(NodeList& list, std::string& ending) {
    // An empty ending on success means the template ended. The caller judges that: run accepts it,
    // parseBlock reports an unexpected EOF.
    ending.clear();
    for (;;) {
      const Token& t = peek();
      if (t.kind == K::End) return Error();
      if (t.kind == K::Text) {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Text;
        node->line = t.line;
        node->text = next().text;
        list.push_back(std::move(node));
        continue;
      }
      next();  // the left delimiter
      const Token& word = peek();
      if (isKeyword(word, "end") || isKeyword(word, "else")) {
        // The right delimiter stays unread, because after "else" an "if" may come first;
        // parseBlock deals with both.
        ending = next().text;
        return Error();
      }
      if (isKeyword(word, "if") || isKeyword(word, "range")) {
        next();
        auto node = std::make_unique<Node>();
        node->kind = word.text == "if" ? Node::Kind::If : Node::Kind::Range;
        if (Error err = parseBlock(*node)) return err;
        list.push_back(std::move(node));
        continue;
      }
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::Action;
      if (Error err = parsePipeline(node->pipeline, K::RightDelim, "command")) return err;
      node->line = node->pipeline.line;
      list.push_back(std::move(node));
    }
  }

  Error expectRightDelim(std::string_view context) {
    if (peek().kind != K::RightDelim) return fail(format("unexpected %q in %s", peek().text, context));
    next();
    return Error();
  }

  // After "if" or "range": pipeline, body, optional else part, end.
  Error parseBlock(Node& node) {
    const char* keyword = node.kind == Node::Kind::If ? "if" : "range";
    node.line = peek().line;
    Nested nested(depth_);
    // The level is counted before the test, so 512 nested levels pass and the 513th is refused.
    if (depth_ > kMaxNesting) return tooDeep();
    if (Error err = parsePipeline(node.pipeline, K::RightDelim, keyword)) return err;
    std::string ending;
    if (Error err = parseList(node.list, ending)) return err;
    if (ending.empty()) return fail("unexpected EOF");
    if (ending == "end") return expectRightDelim("end");
    // In "{{if a}}1{{else if b}}2{{end}}" the outer elseList receives one If node for b, whose
    // parseBlock reads the only {{end}}; the outer call must not expect another. Each else-if adds
    // a nesting level. A range does not take this path, so "else if" in it fails at the delimiter
    // check.
    if (node.kind == Node::Kind::If && isKeyword(peek(), "if")) {
      // {{else if x}} opens an if that shares this one's {{end}}.
      next();
      auto inner = std::make_unique<Node>();
      inner->kind = Node::Kind::If;
      if (Error err = parseBlock(*inner)) return err;
      node.elseList.push_back(std::move(inner));
      return Error();
    }
    if (Error err = expectRightDelim("else")) return err;
    if (Error err = parseList(node.elseList, ending)) return err;
    if (ending.empty()) return fail("unexpected EOF");
    // A second {{else}} in the same block ends up here.
    if (ending != "end") return fail(format("expected end; found {{%s}}", ending));
    return expectRightDelim("end");
  }

  // Reads commands separated by pipes until closer, which it consumes. source is rebuilt from the
  // operands with single spaces, so "f  .A|g" is shown as "f .A | g".
  Error parsePipeline(Pipeline& pipeline, K closer, std::string_view context) {
    pipeline.line = peek().line;
    for (;;) {
      Command command;
      while (peek().kind != K::Pipe && peek().kind != closer) {
        // With RightDelim as closer the loop condition has already stopped at it, so that half of
        // the test serves parentheses: "{{(f .A}}" is reported as unclosed.
        if (peek().kind == K::End || peek().kind == K::RightDelim) return fail(format("unclosed %s", context));
        Operand operand;
        if (Error err = parseOperand(operand)) return err;
        command.operands.push_back(std::move(operand));
      }
      // Catches "{{}}", an if without a condition, and a pipe with nothing before or after it.
      if (command.operands.empty()) return fail(format("missing value for %s", context));
      const Operand& head = command.operands.front();
      if (command.operands.size() > 1 && head.kind != Operand::Kind::Function) {
        return fail(format("can't give argument to non-function %s", head.source));
      }
      if (!pipeline.source.empty()) pipeline.source += " | ";
      for (size_t i = 0; i < command.operands.size(); i++) {
        pipeline.source += (i > 0 ? " " : "") + command.operands[i].source;
      }
      pipeline.commands.push_back(std::move(command));
      if (next().kind == closer) return Error();
    }
  }

  Error parseOperand(Operand& operand) {
    const Token& t = next();
    operand.source = t.text;
    switch (t.kind) {
      case K::Field:
        operand.kind = Operand::Kind::Field;
        operand.fields = t.fields;
        return Error();
      case K::Dot:
        // fields stays empty, which stands for the data itself.
        operand.kind = Operand::Kind::Field;
        return Error();
      case K::Literal:
        operand.kind = Operand::Kind::Literal;
        operand.literal = t.value;
        return Error();
      case K::Identifier:
        // Unknown names fail while parsing, even in a branch that would not run.
        if (!functions_.count(t.text)) return fail(format("function %q not defined", t.text));
        operand.kind = Operand::Kind::Function;
        operand.name = t.text;
        return Error();
      case K::LeftParen: {
        // Parentheses count against the same limit as blocks.
        Nested nested(depth_);
        if (depth_ > kMaxNesting) return tooDeep();
        operand.kind = Operand::Kind::Parenthesis;
        operand.pipeline = std::make_shared<Pipeline>();
        if (Error err = parsePipeline(*operand.pipeline, K::RightParen, "parenthesized pipeline")) return err;
        operand.source = "(" + operand.pipeline->source + ")";
        // Only a field written directly after the ")" belongs to this operand; otherwise it is
        // left for the next one.
        if (peek().kind == K::Field && peek().attached) {
          operand.fields = peek().fields;
          operand.source += next().text;
        }
        return Error();
      }
      default:
        return fail(format("unexpected %q in operand", t.text));
    }
  }

  const std::string& name_;
  std::vector<Token> tokens_;
  const std::set<std::string>& functions_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<NodeList> parseTemplate(const std::string& name, std::string_view text, const std::set<std::string>& functions) {
  Result<std::vector<Token>> tokens = lexTemplate(name, text);
  if (!tokens.ok()) return tokens.error();
  return Parser(name, std::move(tokens).value(), functions).run();
}

}  // namespace qh::packer::tmpl
