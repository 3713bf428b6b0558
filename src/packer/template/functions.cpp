/*
 * Supplies the built-in template functions and the table that finds them by name. The comparisons
 * and the negation get arguments that are already evaluated, check the count themselves and return
 * an error that the executor completes with the position in the template. The two logical names
 * are listed only to be known, because their arguments must not all be evaluated beforehand.
 */
#include "packer/template/functions.h"

#include "base/format.h"

namespace qh::packer::tmpl {
namespace {

bool comparable(const Value& v) { return v.kind() != Value::Kind::List && v.kind() != Value::Kind::Map; }

Result<bool> equal(const Value& a, const Value& b) {
  // Lists and maps are refused first; otherwise two lists would pass the kind check and reach the
  // default case, which calls them equal.
  if (!comparable(a) || !comparable(b)) return newError("non-comparable type");
  if (a.kind() != b.kind()) return newError("incompatible types for comparison");
  switch (a.kind()) {
    case Value::Kind::Text:
      return a.text() == b.text();
    case Value::Kind::Bool:
      return a.boolean() == b.boolean();
    case Value::Kind::Number:
      return a.number() == b.number();
    default:
      return true;  // both nil
  }
}

// True when the first argument equals any of the others.
Result<Value> eq(const std::vector<Value>& args) {
  if (args.size() < 2) return newError("missing argument for comparison");
  // The first match ends the search, so a later argument of another kind goes unnoticed: eq 1 1
  // "a" is true, while eq 1 "a" 1 is an error.
  for (size_t i = 1; i < args.size(); i++) {
    Result<bool> same = equal(args[0], args[i]);
    if (!same.ok()) return same.error();
    if (*same) return Value(true);
  }
  return Value(false);
}

Result<Value> ne(const std::vector<Value>& args) {
  if (args.size() != 2) return errorf("wrong number of args for ne: want 2 got %d", args.size());
  Result<bool> same = equal(args[0], args[1]);
  if (!same.ok()) return same.error();
  return Value(!*same);
}

Result<Value> notFunction(const std::vector<Value>& args) {
  if (args.size() != 1) return errorf("wrong number of args for not: want 1 got %d", args.size());
  return Value(!args[0].truthy());
}

// Placeholders so that the parser knows the names; the executor handles them.
Result<Value> unreachable(const std::vector<Value>&) { return newError("evaluated by the executor"); }

}  // namespace

const FuncMap& builtinFunctions() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // between calls.
  static const FuncMap functions = {
      {"eq", eq}, {"ne", ne}, {"not", notFunction}, {"and", unreachable}, {"or", unreachable},
  };
  return functions;
}

}  // namespace qh::packer::tmpl
