#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/json_member_lines.h"
#include "config/project_decode.h"

namespace qh::config {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Where a value is written: as error messages name it, as the unknown keys
// inside it are named, and by the member names as spelt (for their lines).
struct Place {
  std::string path;     // "package.extraFiles entry"
  std::string keyPath;  // "package.extraFiles[0]"
  JsonMemberPath written;
};

// What every object of one document shares.
struct Decoding {
  Error err;
  std::vector<UnknownKey>* unknown = nullptr;
  JsonMemberLines lines;
};

class JsonFields {
 public:
  // prefix goes before the keys in error messages, keyPrefix before those
  // reported to unknown.
  JsonFields(const OrderedJson& object, std::string prefix, std::string keyPrefix, JsonMemberPath written,
             Decoding& decoding)
      : object_(object),
        prefix_(std::move(prefix)),
        keyPrefix_(keyPrefix),
        written_(std::move(written)),
        decoding_(decoding),
        err_(decoding.err),
        collector_(decoding.unknown, true, std::move(keyPrefix)) {}

  template <class T>
  void operator()(const char* key, T& member) {
    known_.emplace_back(key);
    if (err_) return;
    auto name = memberName(key);
    if (!name) return;
    const OrderedJson& value = object_.at(*name);
    if (value.is_null()) return;
    collector_.beginValue(key);
    decode(value, {prefix_ + key, keyPrefix_ + key, within(*name)}, member);
  }

  // Once every key has been visited.
  void reportUnknownKeys() {
    if (!decoding_.unknown || err_) return;
    std::vector<std::string> written;
    for (const auto& item : object_.items()) written.push_back(item.key());
    collector_.finish(written, known_);
  }

 private:
  JsonMemberPath within(const std::string& name) const {
    JsonMemberPath path = written_;
    path.push_back(name);
    return path;
  }

  size_t lineOf(const std::string& name) const {
    auto it = decoding_.lines.find(within(name));
    return it == decoding_.lines.end() ? 0 : it->second;
  }

  // The member that key names, in any letter case. Two of them would be
  // one read and one dropped: an error naming both.
  std::optional<std::string> memberName(std::string_view key) {
    std::optional<std::string> found;
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      if (!equalFold(it.key(), key)) continue;
      if (found) {
        err_ = errorf("line %d: key %q already defined as %q at line %d (keys match without regard to letter case)",
                      lineOf(it.key()), it.key(), *found, lineOf(*found));
        return std::nullopt;
      }
      found = it.key();
    }
    return found;
  }

  bool expect(const OrderedJson& value, bool ok, const Place& at, std::string_view expected) {
    if (!ok) err_ = errorf("%s: expected %s, found %s", at.path, expected, value.type_name());
    return ok;
  }

  void decode(const OrderedJson& value, const Place& at, std::string& out) {
    if (expect(value, value.is_string(), at, "a string")) out = value.get<std::string>();
  }

  void decode(const OrderedJson& value, const Place& at, Text& out) {
    if (expect(value, value.is_string(), at, "a string")) out = value.get<std::string>();
  }

  void decode(const OrderedJson& value, const Place& at, Flag& out) {
    if (expect(value, value.is_boolean(), at, "a boolean")) out = value.get<bool>();
  }

  void decode(const OrderedJson& value, const Place& at, TextList& out) {
    if (!expect(value, value.is_array(), at, "an array")) return;
    std::vector<std::string> items;
    Place entry{at.path + " entry", at.keyPath, at.written};
    for (const auto& item : value) {
      if (item.is_null()) {
        items.emplace_back();
        continue;
      }
      if (!expect(item, item.is_string(), entry, "a string")) return;
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }

  void decode(const OrderedJson& value, const Place& at, ExtraPathList& out) {
    if (!expect(value, value.is_array(), at, "an array")) return;
    std::vector<ExtraPathConfig> entries;
    for (const auto& item : value) {
      ExtraPathConfig entry;
      Place place{at.path + " entry", format("%s[%d]", at.keyPath, entries.size()), at.written};
      place.written.push_back(std::to_string(entries.size()));
      if (!item.is_null()) decode(item, place, entry);
      if (err_) return;
      entries.push_back(std::move(entry));
    }
    out = std::move(entries);
  }

  void decode(const OrderedJson& value, const Place& at, std::optional<OptionMap>& out) {
    if (expect(value, value.is_object(), at, "an object")) out = OptionMap(nlohmann::json(value));
  }

  template <DescribedRecord R>
  void decode(const OrderedJson& value, const Place& at, R& out) {
    if (!expect(value, value.is_object(), at, "an object")) return;
    JsonFields fields(value, at.path + ".", at.keyPath + ".", at.written, decoding_);
    describeFields(fields, out);
    fields.reportUnknownKeys();
  }

  template <DescribedRecord R>
  void decode(const OrderedJson& value, const Place& at, std::optional<R>& out) {
    R record;
    decode(value, at, record);
    if (!err_) out = std::move(record);
  }

  const OrderedJson& object_;
  std::string prefix_;
  std::string keyPrefix_;
  JsonMemberPath written_;
  Decoding& decoding_;
  Error& err_;
  UnknownKeyCollector collector_;
  std::vector<std::string> known_;
};

}  // namespace

Result<QuillhavenConfig> decodeProjectJSON(std::string_view text, std::vector<UnknownKey>* unknownKeys) {
  // In the order written, for the order of the unknown keys.
  auto parsed = qh::json::parseOrdered(text);
  if (!parsed.ok()) return parsed.error();
  QuillhavenConfig config;
  if (parsed->is_null()) return config;
  if (!parsed->is_object()) return errorf("expected an object at the top level, found %s", parsed->type_name());
  auto lines = readJsonMemberLines(text);
  if (!lines.ok()) return lines.error();
  Decoding decoding{Error(), unknownKeys, std::move(*lines)};
  JsonFields fields(*parsed, "", "", {}, decoding);
  describeFields(fields, config);
  fields.reportUnknownKeys();
  if (decoding.err) return decoding.err;
  return config;
}

}  // namespace qh::config
