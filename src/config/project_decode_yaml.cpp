/*
 * Decodes the first YAML document of the project file into the same record as the JSON decoder.
 * YamlFields indexes the keys of a mapping once, in its constructor, and then answers each
 * described field from that index, with a new visitor for each nested record. Schema fields take
 * scalars in their source spelling, while the free-form options go through freeValue and
 * scalarValue, which give scalars JSON types. The nested visitors share one error, and the first
 * failure makes the remaining fields return early.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>

#include "base/format.h"
#include "base/yaml_parse.h"
#include "base/yaml_scalar.h"
#include "config/project_decode.h"

namespace qh::config {
namespace {

using yaml::Kind;
using yaml::Node;

std::string describeKind(const Node& node) {
  switch (yaml::resolve(node).kind) {
    case Kind::Mapping:
      return "a mapping";
    case Kind::Sequence:
      return "a list";
    default:
      return "text";
  }
}

Error kindError(const Node& node, const std::string& path, std::string_view expected) {
  Error err = errorf("line %d: %s: expected %s, found %s", node.line, path, expected, describeKind(node));
  // Text with ": " in it, unquoted, reads as a mapping: "- echo Done: $QH_VERSION".
  if (expected == "text" && yaml::resolve(node).kind == Kind::Mapping)
    return errorf("%w (text that holds \": \" must be quoted)", err);
  return err;
}

// The style is not looked at, so a quoted "" is absent too; an empty list or mapping is present.
bool isAbsent(const Node& node) {
  const Node& n = yaml::resolve(node);
  return yaml::isNull(n) || (n.kind == Kind::Scalar && n.value.empty());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits at text[i...], consumed; how many there were.
size_t skipDigits(std::string_view text, size_t& i) {
  size_t start = i;
  while (i < text.size() && isDigit(text[i])) i++;
  return i - start;
}

// Takes one sign at most, so "--5" then fails its caller's digit count.
void skipSign(std::string_view text, size_t& i) {
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) i++;
}

// [-+]?[0-9]+, checked by hand: a backtracking regular expression recurses
// once per character and overflows the stack on long scalars.
bool isInteger(std::string_view text) {
  size_t i = 0;
  skipSign(text, i);
  // Both tests are needed: "+" has no digits, and "12a" has text left over. Leading zeros pass, so
  // "007" is an integer.
  return skipDigits(text, i) > 0 && i == text.size();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isDecimalNumber(std::string_view text) {
  size_t i = 0;
  skipSign(text, i);
  // Digits are required on at least one side of the point: ".5" and "5." pass, "." does not.
  if (i < text.size() && text[i] == '.') {
    i++;
    if (skipDigits(text, i) == 0) return false;
  } else {
    if (skipDigits(text, i) == 0) return false;
    if (i < text.size() && text[i] == '.') {
      i++;
      skipDigits(text, i);
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    skipSign(text, i);
    // An exponent mark needs digits after it: "1e5" passes, "1e" does not.
    if (skipDigits(text, i) == 0) return false;
  }
  return i == text.size();
}

bool isCoreBoolean(std::string_view text) {
  constexpr std::string_view words[] = {"true", "True", "TRUE", "false", "False", "FALSE"};
  return std::find(std::begin(words), std::end(words), text) != std::end(words);
}

// A scalar of source.options as a JSON value, read by the YAML 1.2 core
// schema. Integers stay exact as long as 64 bits hold them.
nlohmann::json scalarValue(const Node& node) {
  const std::string& text = node.value;
  std::string_view tag = node.tag;
  bool plain = tag.empty() && node.style == yaml::ScalarStyle::Plain;
  // Quoted and block scalars, and those with some other tag, stay text: 42 becomes a number, "42"
  // in quotes does not.
  if (!plain && tag != yaml::kNullTag && tag != yaml::kBoolTag && tag != yaml::kIntTag && tag != yaml::kFloatTag)
    return text;
  if (tag == yaml::kNullTag || (plain && yaml::isNullWord(text))) return nullptr;
  // Untagged yes or on is not a core boolean and stays text here, unlike in a Flag field; a bool
  // tag admits the wider word list. The dereference relies on boolWord knowing each core spelling.
  if (isCoreBoolean(text) || (tag == yaml::kBoolTag && yaml::boolWord(text))) return *yaml::boolWord(text);
  if (isInteger(text)) {
    // from_chars accepts a minus sign but no plus, so a plus is stepped over. The signed type is
    // tried first: 9223372036854775808 is one too large for it and is kept as unsigned, while
    // 18446744073709551616 fits neither and becomes a double further down.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    int64_t signedValue = 0;
    if (std::from_chars(begin, end, signedValue).ec == std::errc()) return signedValue;
    uint64_t unsignedValue = 0;
    if (std::from_chars(begin, end, unsignedValue).ec == std::errc()) return unsignedValue;
  }
  // 0x1F gives 31 and 0o17 gives 15. The end check rejects a partial read, so 0x1G stays text, as
  // does a value over 64 bits.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    uint64_t value = 0;
    auto r = std::from_chars(text.data() + 2, text.data() + text.size(), value, text[1] == 'x' ? 16 : 8);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return value;
  }
  // A number out of range for a double, such as 1e999, stays text. So do .inf and .nan, which the
  // pattern does not match.
  if (isDecimalNumber(text)) {
    double value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return value;
  }
  return text;
}

Result<nlohmann::json> freeValue(const Node& raw, const std::string& path) {
  const Node& node = yaml::resolve(raw);
  if (node.kind == Kind::Scalar) return scalarValue(node);
  if (node.kind == Kind::Sequence) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : node.items) {
      auto value = freeValue(*item, path);
      if (!value.ok()) return value.error();
      array.push_back(std::move(*value));
    }
    return array;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : yaml::mergedPairs(node)) {
    const Node& key = yaml::resolve(*k);
    // A JSON object can only have text keys, so a list or mapping used as a key is refused.
    if (key.kind != Kind::Scalar) return errorf("line %d: %s: mapping keys must be text", key.line, path);
    // Keys clash by their text alone: 1 and "1" are the same key here.
    if (object.contains(key.value))
      return errorf("line %d: %s: mapping key %q already defined", key.line, path, key.value);
    // The path grows with each mapping key, so a repeat inside a mapping "log" of source.options
    // is reported at source.options.log. Entries of a list keep the path of the list.
    auto value = freeValue(*v, path + "." + key.value);
    if (!value.ok()) return value.error();
    object[key.value] = std::move(*value);
  }
  return object;
}

class YamlFields {
 public:
  // prefix goes before the keys in error messages, keyPrefix before those
  // reported to unknown.
  YamlFields(const Node& mapping, std::string prefix, std::string keyPrefix, Error& err,
             std::vector<UnknownKey>* unknown)
      : prefix_(std::move(prefix)),
        keyPrefix_(keyPrefix),
        err_(err),
        unknown_(unknown),
        collector_(unknown, false, std::move(keyPrefix)) {
    std::map<std::string, size_t> lines;
    for (const auto& [k, v] : yaml::mergedPairs(mapping)) {
      const Node& key = yaml::resolve(*k);
      // A list or mapping as a key can match no schema key; it is passed over and not reported as
      // unknown either.
      if (key.kind != Kind::Scalar) continue;
      auto [it, fresh] = lines.emplace(key.value, key.line);
      if (!fresh) {
        // A constructor has no return value, so the caller learns of the repeat through the shared
        // err_.
        err_ = errorf("line %d: mapping key %q already defined at line %d", key.line, key.value, it->second);
        return;
      }
      // The index holds bare pointers into the parsed tree, so the document has to outlive this
      // visitor; decodeProjectYAML keeps it in a local for the whole walk.
      values_.emplace(key.value, v.get());
      written_.push_back(key.value);
    }
  }

  template <class T>
  void operator()(const char* key, T& member) {
    // Added before the early returns, as a known key with an empty value is skipped below but
    // still must count as known.
    known_.emplace_back(key);
    if (err_) return;
    auto it = values_.find(key);
    if (it == values_.end() || isAbsent(*it->second)) return;
    collector_.beginValue(key);
    // Resolved here, so the decode overloads can test node.kind directly; list entries are
    // resolved where they are read.
    decode(yaml::resolve(*it->second), prefix_ + key, keyPrefix_ + key, member);
  }

  // Once every key has been visited.
  void reportUnknownKeys() {
    if (!err_) collector_.finish(written_, known_);
  }

 private:
  Error fail(const Node& node, const std::string& path, std::string_view expected) {
    err_ = kindError(node, path, expected);
    return err_;
  }

  void decode(const Node& node, const std::string& path, const std::string& keyPath, std::string& out) {
    if (node.kind != Kind::Scalar) return (void)fail(node, path, "text");
    // The spelling is kept and never passes through a number: 1.10 stays "1.10", not 1.1.
    out = node.value;
  }

  void decode(const Node& node, const std::string& path, const std::string& keyPath, Text& out) {
    std::string text;
    decode(node, path, keyPath, text);
    // Assigned only on success, so a failed field stays absent.
    if (!err_) out = std::move(text);
  }

  void decode(const Node& node, const std::string& path, const std::string& keyPath, Flag& out) {
    // Only the word counts, not its style, so a quoted "yes" is accepted as well.
    std::optional<bool> value = node.kind == Kind::Scalar ? yaml::boolWord(node.value) : std::nullopt;
    if (!value) {
      err_ = errorf("line %d: %s: expected a boolean (true/false, yes/no, on/off)", node.line, path);
      return;
    }
    out = *value;
  }

  void decode(const Node& node, const std::string& path, const std::string& keyPath, TextList& out) {
    if (node.kind != Kind::Sequence) return (void)fail(node, path, "a list");
    std::vector<std::string> items;
    for (const auto& raw : node.items) {
      const Node& item = yaml::resolve(*raw);
      if (item.kind != Kind::Scalar) return (void)fail(item, path + " entry", "text");
      // A null entry keeps its place as empty text; without this test an entry of ~ would come out
      // as the text "~".
      items.push_back(yaml::isNull(item) ? "" : item.value);
    }
    out = std::move(items);
  }

  void decode(const Node& node, const std::string& path, const std::string& keyPath, ExtraPathList& out) {
    if (node.kind != Kind::Sequence) return (void)fail(node, path, "a list");
    std::vector<ExtraPathConfig> entries;
    for (const auto& raw : node.items) {
      ExtraPathConfig entry;
      // An absent entry gives a default record but still takes up an index, so the entry after a
      // leading empty one is reported as "[1]".
      if (!isAbsent(*raw))
        decode(yaml::resolve(*raw), path + " entry", format("%s[%d]", keyPath, entries.size()), entry);
      if (err_) return;
      entries.push_back(std::move(entry));
    }
    out = std::move(entries);
  }

  void decode(const Node& node, const std::string& path, const std::string& keyPath, std::optional<OptionMap>& out) {
    if (node.kind != Kind::Mapping) return (void)fail(node, path, "a mapping");
    auto value = freeValue(node, path);
    if (!value.ok()) {
      err_ = value.error();
      return;
    }
    // freeValue returns an object for a mapping, so the OptionMap constructor does not replace it
    // with an empty one.
    out = OptionMap(*value);
  }

  template <DescribedRecord R>
  void decode(const Node& node, const std::string& path, const std::string& keyPath, R& out) {
    if (node.kind != Kind::Mapping) return (void)fail(node, path, "a mapping");
    YamlFields fields(node, path + ".", keyPath + ".", err_, unknown_);
    // The constructor may already have failed on a repeated key, which leaves its index
    // incomplete.
    if (!err_) describeFields(fields, out);
    fields.reportUnknownKeys();
  }

  template <DescribedRecord R>
  void decode(const Node& node, const std::string& path, const std::string& keyPath, std::optional<R>& out) {
    R record;
    decode(node, path, keyPath, record);
    // The record is built aside, so the optional is set only when the whole mapping decoded.
    if (!err_) out = std::move(record);
  }

  std::string prefix_;
  std::string keyPrefix_;
  Error& err_;
  std::vector<UnknownKey>* unknown_;
  UnknownKeyCollector collector_;
  std::map<std::string, const Node*> values_;
  std::vector<std::string> written_;
  std::vector<std::string> known_;
};

}  // namespace

Result<QuillhavenConfig> decodeProjectYAML(std::string_view text, std::vector<UnknownKey>* unknownKeys) {
  auto doc = yaml::parseFirstDocument(text);
  if (!doc.ok()) return doc.error();
  QuillhavenConfig config;
  // A text without documents has no root, so the pointer is tested before it is followed. A
  // document that is just null or empty gives the empty record as well.
  if (!doc->root || isAbsent(*doc->root)) return config;
  const Node& root = yaml::resolve(*doc->root);
  if (root.kind != Kind::Mapping)
    return errorf("line %d: expected a mapping at the top level, found %s", root.line, describeKind(root));
  Error err;
  YamlFields fields(root, "", "", err, unknownKeys);
  if (!err) describeFields(fields, config);
  fields.reportUnknownKeys();
  if (err) return err;
  return config;
}

}  // namespace qh::config
