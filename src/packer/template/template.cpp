/*
 * Ties the stages together: parse turns text into a shared, immutable node tree and keeps the
 * functions with it, and execute runs that tree against data, returning either the whole output or
 * an error without the partial text.
 */
#include "packer/template/template.h"

#include <set>

#include "packer/template/execute.h"
#include "packer/template/functions.h"
#include "packer/template/parse.h"

namespace qh::packer::tmpl {

Result<Template> Template::parse(std::string name, std::string_view text, FuncMap funcs) {
  // emplace leaves existing entries alone, so a caller's function replaces a built-in of the same
  // name.
  for (const auto& [builtinName, function] : builtinFunctions()) funcs.emplace(builtinName, function);
  std::set<std::string> names;
  for (const auto& entry : funcs) names.insert(entry.first);
  Result<NodeList> nodes = parseTemplate(name, text, names);
  if (!nodes.ok()) return nodes.error();
  Template t;
  t.name_ = std::move(name);
  t.root_ = std::make_shared<const NodeList>(std::move(nodes).value());
  t.funcs_ = std::move(funcs);
  return t;
}

Result<std::string> Template::execute(const Value& data) const {
  std::string out;
  if (Error err = executeTemplate(name_, *root_, funcs_, data, out)) return err;
  return out;
}

}  // namespace qh::packer::tmpl
