/*
 * Turns a decoded project record into a JSON object by walking the same field descriptions as the
 * decoders. An overload of contentOf handles each kind of member, and nested records recurse with
 * a visitor of their own.
 */
#include "config/project_content.h"

namespace qh::config {
namespace {

using nlohmann::json;

class ContentFields {
 public:
  explicit ContentFields(json& out) : out_(out) {}

  template <class T>
  void operator()(const char* key, T& member) {
    json value = contentOf(member);
    // Null stands for an absent optional and gets no key; text or a list that is present but empty
    // keeps its key.
    if (!value.is_null()) out_[key] = std::move(value);
  }

 private:
  static json contentOf(std::string& text) { return text; }
  static json contentOf(bool& flag) { return flag; }
  static json contentOf(std::vector<std::string>& items) { return items; }
  static json contentOf(OptionMap& options) { return options.json(); }

  template <class T>
  static json contentOf(std::optional<T>& value) {
    return value ? contentOf(*value) : json(nullptr);
  }

  template <DescribedRecord R>
  static json contentOf(std::vector<R>& records) {
    json items = json::array();
    for (R& record : records) items.push_back(contentOf(record));
    return items;
  }

  template <DescribedRecord R>
  static json contentOf(R& record) {
    json object = json::object();
    ContentFields fields(object);
    describeFields(fields, record);
    return object;
  }

  json& out_;
};

}  // namespace

// Taken by value, as the visitor binds members by non-const reference.
json projectContent(QuillhavenConfig config) {
  json object = json::object();
  ContentFields fields(object);
  describeFields(fields, config);
  return object;
}

}  // namespace qh::config
