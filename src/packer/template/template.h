#pragma once
// A small text-template engine: text with actions between "{{" and "}}".
//
//   {{.Field.Sub}} {{.}}              fields of the data, and the data itself
//   {{- x -}}                          trim the white space before / after
//   {{f a b | g c}}                    pipelines: a result becomes the last
//                                      argument of the next command
//   {{if p}}..{{else if q}}..{{else}}..{{end}}
//   {{range p}}..{{else}}..{{end}}     over a list (or a map's values in key
//                                      order); else when it is empty
//   eq a b c (a equals any of the others), ne, and, or, not
//   "strings" `raw strings` 12 true false, (nested pipelines)
//   {{/* comments */}}
//
// Empty texts, lists and maps, false and 0 count as false. Errors name the
// template and the line.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/template/value.h"

namespace qh::packer::tmpl {

using Function = std::function<Result<Value>(const std::vector<Value>& args)>;
using FuncMap = std::map<std::string, Function>;

struct Node;

class Template {
 public:
  // Parses text; funcs are offered beside the built-in functions.
  static Result<Template> parse(std::string name, std::string_view text, FuncMap funcs = {});

  Result<std::string> execute(const Value& data) const;
  const std::string& name() const { return name_; }

 private:
  Template() = default;
  std::string name_;
  std::shared_ptr<const std::vector<std::unique_ptr<Node>>> root_;
  FuncMap funcs_;
};

}  // namespace qh::packer::tmpl
