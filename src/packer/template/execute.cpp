/*
 * Walks a parsed template tree over a data value and appends the text it produces to the caller's
 * string. Nodes run in order; actions, conditions and loops evaluate a pipeline, in which each
 * command hands its result to the next, and operands may evaluate functions or inner pipelines in
 * turn. The first error ends the walk, and the output written before it stays in the string.
 */
#include "packer/template/execute.h"

#include <optional>

#include "base/format.h"

namespace qh::packer::tmpl {
namespace {

// Holds references to the name, the functions and the output, so it must not outlive the call that
// supplied them.
class Executor {
 public:
  Executor(const std::string& name, const FuncMap& funcs, std::string& out) : name_(name), funcs_(funcs), out_(out) {}

  Error run(const NodeList& nodes, const Value& dot) {
    for (const auto& node : nodes) {
      if (Error err = runNode(*node, dot)) return err;
    }
    return Error();
  }

 private:
  Error fail(int line, const std::string& source, std::string_view reason) const {
    return errorf("template: %s:%d: executing %q at <%s>: %s", name_, line, name_, source, reason);
  }

  Error runNode(const Node& node, const Value& dot) {
    switch (node.kind) {
      case Node::Kind::Text:
        out_ += node.text;
        return Error();
      case Node::Kind::Action: {
        Result<Value> value = pipeline(node.pipeline, dot);
        if (!value.ok()) return value.error();
        out_ += value->print();
        return Error();
      }
      case Node::Kind::If: {
        Result<Value> value = pipeline(node.pipeline, dot);
        if (!value.ok()) return value.error();
        // Both branches keep the current dot; only a range changes it.
        return run(value->truthy() ? node.list : node.elseList, dot);
      }
      case Node::Kind::Range:
        return range(node, dot);
    }
    return Error();
  }

  // Each item becomes the dot of the body, while the else list runs with the outer dot. A map
  // gives its values alone, so the body has no access to the keys.
  Error range(const Node& node, const Value& dot) {
    Result<Value> value = pipeline(node.pipeline, dot);
    if (!value.ok()) return value.error();
    switch (value->kind()) {
      case Value::Kind::List:
        for (const Value& item : value->list()) {
          if (Error err = run(node.list, item)) return err;
        }
        break;
      case Value::Kind::Map:
        for (const auto& [key, item] : value->map()) {
          if (Error err = run(node.list, item)) return err;
        }
        break;
      case Value::Kind::Null:
        break;
      default:
        return fail(node.line, node.pipeline.source, format("range can't iterate over %s", value->print()));
    }
    // The else list depends on the truth of the value, not on whether the body wrote anything.
    if (!value->truthy()) return run(node.elseList, dot);
    return Error();
  }

  Result<Value> pipeline(const Pipeline& pipe, const Value& dot) {
    // Empty only before the first command, which is how a command knows whether a value was piped
    // into it.
    std::optional<Value> carried;
    for (const Command& command : pipe.commands) {
      Result<Value> value = runCommand(pipe, command, dot, carried);
      if (!value.ok()) return value.error();
      carried = std::move(value).value();
    }
    return carried ? *carried : Value();
  }

  Result<Value> runCommand(const Pipeline& pipe, const Command& command, const Value& dot,
                           const std::optional<Value>& carried) {
    // A command must have at least one operand, since front() on an empty list is undefined.
    const Operand& head = command.operands.front();
    if (head.kind != Operand::Kind::Function) {
      // A literal, field or parenthesis takes no arguments, so it can stand only at the start of a
      // pipeline.
      if (carried) return fail(pipe.line, head.source, "can't give argument to non-function");
      return operand(pipe, head, dot);
    }
    size_t count = command.operands.size() - 1 + (carried ? 1 : 0);
    // These two branch off before the arguments are evaluated, as they may have to leave some of
    // them unevaluated.
    if (head.name == "and" || head.name == "or") return logical(pipe, command, dot, carried, count);
    std::vector<Value> args;
    for (size_t i = 1; i < command.operands.size(); i++) {
      Result<Value> arg = operand(pipe, command.operands[i], dot);
      if (!arg.ok()) return arg.error();
      args.push_back(std::move(arg).value());
    }
    // The piped value becomes the last argument: piping x into eq "a" calls eq with "a" and then
    // x.
    if (carried) args.push_back(*carried);
    // A missing name makes at() throw instead of returning an error, so the tree may name only
    // functions that are in the map.
    Result<Value> result = funcs_.at(head.name)(args);
    if (!result.ok()) {
      return fail(pipe.line, pipe.source, format("error calling %s: %s", head.name, result.error().message()));
    }
    return result;
  }

  // "and" gives the first false argument or the last; "or" the first true
  // one or the last. Later arguments are not evaluated.
  Result<Value> logical(const Pipeline& pipe, const Command& command, const Value& dot,
                        const std::optional<Value>& carried, size_t count) {
    const std::string& name = command.operands.front().name;
    if (count == 0)
      return fail(pipe.line, pipe.source, format("wrong number of args for %s: want at least 1 got 0", name));
    // "or" stops at a true value and "and" at a false one. For "or" over false, true and x, the
    // count is 3, the loop passes i = 1, returns true at i = 2, and x is not evaluated.
    bool stopWhen = name == "or";
    Value value;
    for (size_t i = 1; i <= count; i++) {
      // Indexes past the written operands mean the piped value. With two written arguments and a
      // piped one there are 3 operands and a count of 3, so i = 3 takes the piped value.
      if (i < command.operands.size()) {
        Result<Value> arg = operand(pipe, command.operands[i], dot);
        if (!arg.ok()) return arg.error();
        value = std::move(arg).value();
      } else {
        value = *carried;
      }
      if (value.truthy() == stopWhen) return value;
    }
    return value;
  }

  Result<Value> operand(const Pipeline& pipe, const Operand& op, const Value& dot) {
    switch (op.kind) {
      case Operand::Kind::Literal:
        return op.literal;
      case Operand::Kind::Field:
        return fields(pipe, op, dot);
      case Operand::Kind::Function: {
        // A function named alone as an argument is called without arguments.
        Command call;
        call.operands.push_back(op);
        // The nested call gets no piped value; that belongs to the outer command alone.
        return runCommand(pipe, call, dot, std::nullopt);
      }
      case Operand::Kind::Parenthesis: {
        Result<Value> inner = pipeline(*op.pipeline, dot);
        if (!inner.ok()) return inner.error();
        // Field names after the closing parenthesis are looked up in the inner result, not in dot.
        return fields(pipe, op, *inner);
      }
    }
    return Value();
  }

  Result<Value> fields(const Pipeline& pipe, const Operand& op, const Value& start) {
    // The pointer steps through nested maps without copying them; only the value reached is
    // copied. With no field names, start itself is returned.
    const Value* current = &start;
    for (const std::string& field : op.fields) {
      if (current->kind() != Value::Kind::Map) {
        return fail(pipe.line, op.source, format("can't evaluate field %s in type %s", field, current->kindName()));
      }
      auto found = current->map().find(field);
      if (found == current->map().end()) return fail(pipe.line, op.source, format("can't evaluate field %s", field));
      current = &found->second;
    }
    return *current;
  }

  const std::string& name_;
  const FuncMap& funcs_;
  std::string& out_;
};

}  // namespace

Error executeTemplate(const std::string& name, const NodeList& nodes, const FuncMap& funcs, const Value& data,
                      std::string& out) {
  return Executor(name, funcs, out).run(nodes, data);
}

}  // namespace qh::packer::tmpl
