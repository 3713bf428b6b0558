#include "config/project_read_back.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/yaml_parse.h"
#include "config/project_content.h"
#include "config/project_decode.h"

namespace qh::config {
namespace {

using nlohmann::json;

// A key that is no scalar, as text that only keys of the same content
// share. Lengths in place of escapes write each node once, however deep
// keys nest inside keys; the leading byte never occurs in UTF-8 text, so no
// scalar key reads the same.
void appendKeyText(const yaml::Node& raw, std::string& out) {
  const yaml::Node& node = yaml::resolve(raw);
  if (node.isScalar()) {
    if (yaml::isNull(node)) {
      out += '~';
    } else {
      out += std::to_string(node.value.size()) + ':' + node.value;
    }
    return;
  }
  if (node.isSequence()) {
    out += '[';
    for (const auto& item : node.items) appendKeyText(*item, out);
    out += ']';
    return;
  }
  out += '{';
  std::set<std::string> seen;
  for (const auto& [k, v] : node.pairs) {
    std::string key;
    appendKeyText(*k, key);
    if (!seen.insert(key).second) continue;
    out += key;
    appendKeyText(*v, out);
  }
  out += '}';
}

std::string keyText(const yaml::Node& key) {
  if (yaml::resolve(key).isScalar()) return yaml::resolve(key).value;
  std::string text = "\xff";
  appendKeyText(key, text);
  return text;
}

// The document's content without layout: mappings, lists and scalar texts.
json contentOf(const yaml::Node& raw) {
  const yaml::Node& node = yaml::resolve(raw);
  if (node.isScalar()) return yaml::isNull(node) ? json(nullptr) : json(node.value);
  if (node.isSequence()) {
    json items = json::array();
    for (const auto& item : node.items) items.push_back(contentOf(*item));
    return items;
  }
  json members = json::object();
  for (const auto& [k, v] : node.pairs) {
    std::string key = keyText(*k);
    if (!members.contains(key)) members[key] = contentOf(*v);
  }
  return members;
}

// A place in the content: member names, and "[2]" for an item of a list.
using ContentPath = std::vector<std::string>;

std::string describe(const ContentPath& path) {
  std::string text;
  for (const auto& step : path) text += text.empty() || step.starts_with('[') ? step : "." + step;
  return text.empty() ? "the document" : text;
}

// The first place where two contents differ; nullopt when they are equal.
std::optional<ContentPath> firstDifference(const json& a, const json& b, const ContentPath& at) {
  if (a == b) return std::nullopt;
  auto inside = [&](const std::string& step) {
    ContentPath path = at;
    path.push_back(step);
    return path;
  };
  if (a.is_object() && b.is_object()) {
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key)) return inside(key);
      if (auto found = firstDifference(value, b.at(key), inside(key))) return found;
    }
    for (const auto& [key, value] : b.items())
      if (!a.contains(key)) return inside(key);
  }
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (auto found = firstDifference(a[i], b[i], inside(format("[%d]", i)))) return found;
  }
  return at;
}

// Whether the way from the root to the place, as far as the tree has it,
// passes an anchored node or an alias.
bool sharedThroughAnchor(const yaml::Node& root, const ContentPath& path) {
  const yaml::Node* node = &root;
  for (size_t step = 0;; ++step) {
    if (node->kind == yaml::Kind::Alias || !node->anchor.empty()) return true;
    if (step == path.size()) return false;
    const yaml::Node& here = yaml::resolve(*node);
    const yaml::Node* next = nullptr;
    if (here.isSequence()) {
      size_t i = std::stoul(path[step].substr(1));
      if (i < here.items.size()) next = here.items[i].get();
    } else if (here.isMapping()) {
      for (const auto& [k, v] : here.pairs)
        if (k && v && keyText(*k) == path[step]) {
          next = v.get();
          break;
        }
    }
    if (!next) return false;
    node = next;
  }
}

json withChanges(json content, const std::vector<ExpectedChange>& changes) {
  for (const auto& change : changes) {
    json* at = &content;
    for (const auto& key : change.keys) {
      if (!at->is_object()) *at = json::object();
      at = &(*at)[key];
    }
    *at = change.value;
  }
  return content;
}

const char* const kNotAsIntended = "the edited text would not read back as the original with the new value";

Error alsoChanges(const ContentPath& changed) {
  return errorf("%s: it would also change %s; make the change by hand", kNotAsIntended, describe(changed));
}

}  // namespace

Error checkReadsBackAsIntended(std::string_view original, std::string_view edited,
                               const std::vector<ExpectedChange>& changes) {
  auto before = yaml::parseFirstDocument(original);
  auto after = yaml::parseFirstDocument(edited);
  if (!before.ok() || !after.ok() || !before->root || !after->root) return newError(kNotAsIntended);
  json expected = withChanges(contentOf(*before->root), changes);
  auto changed = firstDifference(contentOf(*after->root), expected, {});
  if (!changed) return Error();
  if (!sharedThroughAnchor(*before->root, *changed) && !sharedThroughAnchor(*after->root, *changed))
    return alsoChanges(*changed);
  std::string name = describe(*changed);
  return errorf(
      "the edit would also change %s, which shares its value with the edited key through a YAML anchor; give %s a "
      "value of its own, or make the change by hand",
      name, name);
}

Error checkJSONReadsBackAsIntended(std::string_view original, std::string_view edited,
                                   const std::vector<ExpectedChange>& changes) {
  auto before = decodeProjectJSON(original);
  if (!before.ok()) return before.error();
  auto after = decodeProjectJSON(edited);
  if (!after.ok()) return errorf("%s: %w", kNotAsIntended, after.error());
  auto changed = firstDifference(projectContent(*after), withChanges(projectContent(*before), changes), {});
  if (!changed) return Error();
  return alsoChanges(*changed);
}

}  // namespace qh::config
