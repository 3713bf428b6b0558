/*
 * Decodes the JSON form of the project file. The text is parsed with its member order kept and
 * scanned again for repeated names; then JsonFields walks the schema's field descriptions over the
 * parsed object, with a new visitor for each nested record. The visitors of one decode share one
 * error, so the first failure makes the remaining fields return early. Unknown keys are reported
 * after that walk, because the walk is what gathers the known ones.
 */
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "config/json_member_lines.h"
#include "config/project_decode.h"

namespace qh::config {
namespace {

using OrderedJson = nlohmann::ordered_json;

class JsonFields {
 public:
  // prefix goes before the keys in error messages, keyPrefix before those
  // reported to unknown.
  JsonFields(const OrderedJson& object, std::string prefix, std::string keyPrefix, Error& err,
             std::vector<UnknownKey>* unknown)
      : object_(object),
        prefix_(std::move(prefix)),
        keyPrefix_(keyPrefix),
        err_(err),
        unknown_(unknown),
        collector_(unknown, true, std::move(keyPrefix)) {}

  template <class T>
  void operator()(const char* key, T& member) {
    // Added before the early returns: a member written as null is skipped below, yet its key is
    // still a known one.
    known_.emplace_back(key);
    if (err_) return;
    const OrderedJson* value = qh::json::findMember(object_, key);
    if (!value || value->is_null()) return;
    collector_.beginValue(key);
    decode(*value, prefix_ + key, keyPrefix_ + key, member);
  }

  // Once every key has been visited.
  void reportUnknownKeys() {
    if (!unknown_ || err_) return;
    std::vector<std::string> written;
    for (const auto& item : object_.items()) written.push_back(item.key());
    collector_.finish(written, known_);
  }

 private:
  bool expect(const OrderedJson& value, bool ok, const std::string& path, std::string_view expected) {
    // The message names the JSON type found, not the value.
    if (!ok) err_ = errorf("%s: expected %s, found %s", path, expected, value.type_name());
    return ok;
  }

  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, std::string& out) {
    if (expect(value, value.is_string(), path, "a string")) out = value.get<std::string>();
  }

  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, Text& out) {
    if (expect(value, value.is_string(), path, "a string")) out = value.get<std::string>();
  }

  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, Flag& out) {
    if (expect(value, value.is_boolean(), path, "a boolean")) out = value.get<bool>();
  }

  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, TextList& out) {
    if (!expect(value, value.is_array(), path, "an array")) return;
    std::vector<std::string> items;
    for (const auto& item : value) {
      // A null entry becomes empty text and keeps its place: ["a", null, "b"] gives "a", "", "b".
      if (item.is_null()) {
        items.emplace_back();
        continue;
      }
      if (!expect(item, item.is_string(), path + " entry", "a string")) return;
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }

  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, ExtraPathList& out) {
    if (!expect(value, value.is_array(), path, "an array")) return;
    std::vector<ExtraPathConfig> entries;
    for (const auto& item : value) {
      ExtraPathConfig entry;
      // Each item adds one entry, null ones included, so entries.size() is the item's index. It
      // goes into the key path only: the third entry is reported as "[2]" for unknown keys, but
      // just as "entry" in errors.
      if (!item.is_null()) decode(item, path + " entry", format("%s[%d]", keyPath, entries.size()), entry);
      if (err_) return;
      entries.push_back(std::move(entry));
    }
    out = std::move(entries);
  }

  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath,
              std::optional<OptionMap>& out) {
    // The plain json type sorts its keys, so the written order is not kept inside the options.
    if (expect(value, value.is_object(), path, "an object")) out = OptionMap(nlohmann::json(value));
  }

  template <DescribedRecord R>
  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, R& out) {
    if (!expect(value, value.is_object(), path, "an object")) return;
    // The nested visitor gets the same err_, so a failure in it also stops the fields that follow
    // in the enclosing record.
    JsonFields fields(value, path + ".", keyPath + ".", err_, unknown_);
    describeFields(fields, out);
    fields.reportUnknownKeys();
  }

  template <DescribedRecord R>
  void decode(const OrderedJson& value, const std::string& path, const std::string& keyPath, std::optional<R>& out) {
    R record;
    decode(value, path, keyPath, record);
    // After a failure the member stays absent rather than half filled.
    if (!err_) out = std::move(record);
  }

  const OrderedJson& object_;
  std::string prefix_;
  std::string keyPrefix_;
  Error& err_;
  std::vector<UnknownKey>* unknown_;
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
  // The parsed object no longer shows that a name was written twice, so the text itself is
  // scanned. This comes after the parse because the scan needs valid JSON; only its error is used
  // here.
  auto lines = readJsonMemberLines(text);
  if (!lines.ok()) return lines.error();
  Error err;
  JsonFields fields(*parsed, "", "", err, unknownKeys);
  describeFields(fields, config);
  fields.reportUnknownKeys();
  if (err) return err;
  return config;
}

}  // namespace qh::config
