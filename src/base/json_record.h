#pragma once
// Records read from and written to JSON through one list of their members.
// A record type lists them once, in `template <class V> void fields(V& v)`,
// calling v("name", member) for each in the order they are written; that
// list both reads (RecordReader) and writes (RecordWriter) the record. A
// view, a small struct of references with its own fields(), passes for a
// record, so members of one object can be written as a nested one.
//
// Member types: std::string, int64_t, double, bool, Time (RFC 3339), a
// free-form object (constructible from nlohmann::json, given back by
// json()), records, and std::optional, std::vector and std::map (text keys,
// an object) of these.
//
// Reading matches a name exactly first, else without regard to letter case;
// an absent or null member leaves its field as it was, members the record
// lacks are ignored, and a member of another type is an error that names it
// and the types ("cannot read <where>.<key>: want a string, got number").
// A list's null items read as empty values. Writing leaves out an absent
// optional; a list's absent optional items are written as null.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/json_writer.h"
#include "base/time.h"

namespace qh::json {

// How a member is read and written: the optional third argument of v().
enum class Member {
  plain,
  omitEmpty,  // not written when "", false or an empty list
  secret,     // errors never show its text
};

// A test a text member must pass once read; where names it.
using Check = Error (*)(const std::string& value, const std::string& where);

namespace detail {
struct FieldProbe {
  template <class... A>
  void operator()(const char*, A&&...) {}
};
}  // namespace detail

template <class T>
concept Record = requires(T& record, detail::FieldProbe& probe) {
  record.fields(probe);
};

template <class T>
concept FreeFormObject = std::constructible_from<T, const nlohmann::json&> && requires(const T& value) {
  { value.json() } -> std::convertible_to<const nlohmann::json&>;
};

// ---- Reading. Each read gets a value that is not null. ----

Error readValue(const nlohmann::json& v, std::string& out, const std::string& where, Member how);
Error readValue(const nlohmann::json& v, int64_t& out, const std::string& where, Member how);
Error readValue(const nlohmann::json& v, double& out, const std::string& where, Member how);
Error readValue(const nlohmann::json& v, bool& out, const std::string& where, Member how);
Error readValue(const nlohmann::json& v, Time& out, const std::string& where, Member how);
template <FreeFormObject F>
Error readValue(const nlohmann::json& v, F& out, const std::string& where, Member how);
template <Record R>
Error readValue(const nlohmann::json& v, R&& out, const std::string& where, Member how);
template <class T>
Error readValue(const nlohmann::json& v, std::optional<T>& out, const std::string& where, Member how);
template <class T>
Error readValue(const nlohmann::json& v, std::vector<T>& out, const std::string& where, Member how);
template <class T>
Error readValue(const nlohmann::json& v, std::map<std::string, T>& out, const std::string& where, Member how);

// Parses text as one document (json.h's parse, so its nesting limit holds)
// and reads it with read; a null document is read only when nullIsEmpty,
// else refused as not an object. where names the document.
Error readDocument(std::string_view text, const std::string& where, bool nullIsEmpty,
                   const std::function<Error(const nlohmann::json& document)>& read);

// Parses the first JSON value of text (json.h's parseFirstValue; whatever
// follows it is not read) and reads it with read unless it is null. True
// when it was read, false for null.
Result<bool> readFirstValue(std::string_view text, const std::function<Error(const nlohmann::json& value)>& read);

// The member key of object when it is there and not null, else nullptr.
const nlohmann::json* presentMember(const nlohmann::json& object, std::string_view key);

// Calls each with every member of object in key order, until one
// fails; nothing when object is no object.
Error forEachMember(const nlohmann::json& object,
                    const std::function<Error(const std::string& key, const nlohmann::json& value)>& each);

class RecordReader {
 public:
  RecordReader(const nlohmann::json& object, const std::string& where) : object_(object), where_(where) {}

  template <class F>
  void operator()(const char* key, F&& field, Member how = Member::plain) {
    if (error_) return;
    if (const nlohmann::json* member = presentMember(object_, key)) error_ = readValue(*member, field, at(key), how);
  }
  void operator()(const char* key, std::string& field, Check check) {
    (*this)(key, field);
    if (!error_) error_ = check(field, at(key));
  }
  Error error() const { return error_; }

 private:
  std::string at(const char* key) const { return where_ + "." + key; }

  const nlohmann::json& object_;
  const std::string& where_;
  Error error_;
};

// Helpers of the templates below, on values they cannot look into.
namespace detail {
Error mismatch(const std::string& where, std::string_view want, const nlohmann::json& got);
bool isNull(const nlohmann::json& v);
bool isArray(const nlohmann::json& v);
size_t arraySize(const nlohmann::json& v);
const nlohmann::json& arrayItem(const nlohmann::json& v, size_t index);
std::string itemWhere(const std::string& where, size_t index);
}  // namespace detail

template <FreeFormObject F>
Error readValue(const nlohmann::json& v, F& out, const std::string& where, Member) {
  if (Error err = requireObject(v, where)) return err;
  out = F(v);
  return Error();
}

template <Record R>
Error readValue(const nlohmann::json& v, R&& out, const std::string& where, Member) {
  if (Error err = requireObject(v, where)) return err;
  RecordReader reader(v, where);
  out.fields(reader);
  return reader.error();
}

template <class T>
Error readValue(const nlohmann::json& v, std::optional<T>& out, const std::string& where, Member how) {
  T value{};
  if (Error err = readValue(v, value, where, how)) return err;
  out = std::move(value);
  return Error();
}

template <class T>
Error readValue(const nlohmann::json& v, std::vector<T>& out, const std::string& where, Member how) {
  if (!detail::isArray(v)) return detail::mismatch(where, "a list", v);
  size_t size = detail::arraySize(v);
  out.clear();
  out.reserve(size);
  for (size_t i = 0; i < size; i++) {
    T item{};
    const nlohmann::json& element = detail::arrayItem(v, i);
    if (!detail::isNull(element)) {
      if (Error err = readValue(element, item, detail::itemWhere(where, i), how)) return err;
    }
    out.push_back(std::move(item));
  }
  return Error();
}

template <class T>
Error readValue(const nlohmann::json& v, std::map<std::string, T>& out, const std::string& where, Member how) {
  if (Error err = requireObject(v, where)) return err;
  out.clear();
  return forEachMember(v, [&](const std::string& key, const nlohmann::json& member) {
    T item{};
    if (!detail::isNull(member)) {
      if (Error err = readValue(member, item, where + "." + key, how)) return err;
    }
    out[key] = std::move(item);
    return Error();
  });
}

// A value read from a parsed one; null leaves it as it was.
template <class T>
Error readParsed(const nlohmann::json& v, T& out, const std::string& where) {
  if (detail::isNull(v)) return Error();
  return readValue(v, out, where, Member::plain);
}

// The record read from a document's text (see readDocument).
template <Record R>
Error decodeRecord(std::string_view text, R&& out, const std::string& where, bool nullIsEmpty = false) {
  return readDocument(text, where, nullIsEmpty,
                      [&](const nlohmann::json& document) { return readParsed(document, out, where); });
}

// The record read from the first JSON value of text, whatever follows it
// unread; false, out left as it was, when that value is null. where names
// the value.
template <Record R>
Result<bool> decodeFirstRecord(std::string_view text, R&& out, const std::string& where) {
  return readFirstValue(text, [&](const nlohmann::json& value) { return readParsed(value, out, where); });
}

// ---- Writing. ----

void writeValue(Writer& out, const std::string& v);
void writeValue(Writer& out, int64_t v);
void writeValue(Writer& out, double v);
void writeValue(Writer& out, bool v);
void writeValue(Writer& out, const Time& v);  // RFC 3339 with nanoseconds
template <FreeFormObject F>
void writeValue(Writer& out, const F& v);
template <Record R>
void writeValue(Writer& out, const R& v);
template <class T>
void writeValue(Writer& out, const std::optional<T>& v);
template <class T>
void writeValue(Writer& out, const std::vector<T>& v);
template <class T>
void writeValue(Writer& out, const std::map<std::string, T>& v);

class RecordWriter {
 public:
  explicit RecordWriter(Writer& out) : out_(out) {}

  template <class F>
  void operator()(const char* key, const F& field, Member how = Member::plain) {
    if (leftOut(field, how)) return;
    out_.key(key);
    writeValue(out_, field);
  }
  void operator()(const char* key, const std::string& field, Check) { (*this)(key, field); }

 private:
  template <class F>
  static bool leftOut(const F& field, Member how) {
    if constexpr (requires { field.has_value(); }) {
      if (!field.has_value()) return true;
    }
    if (how != Member::omitEmpty) return false;
    if constexpr (std::is_same_v<F, bool>) {
      return !field;
    } else if constexpr (requires { field.empty(); }) {
      return field.empty();
    }
    return false;
  }

  Writer& out_;
};

template <FreeFormObject F>
void writeValue(Writer& out, const F& v) {
  out.value(v.json());
}

template <Record R>
void writeValue(Writer& out, const R& v) {
  out.beginObject();
  RecordWriter writer(out);
  // fields() lists the members for reading and writing alike; the writer
  // only reads them.
  const_cast<R&>(v).fields(writer);
  out.endObject();
}

template <class T>
void writeValue(Writer& out, const std::optional<T>& v) {
  if (v) {
    writeValue(out, *v);
  } else {
    out.null();
  }
}

template <class T>
void writeValue(Writer& out, const std::vector<T>& v) {
  out.beginArray();
  for (const T& item : v) writeValue(out, item);
  out.endArray();
}

template <class T>
void writeValue(Writer& out, const std::map<std::string, T>& v) {
  out.beginObject();
  for (const auto& [key, item] : v) {
    out.key(key);
    writeValue(out, item);
  }
  out.endObject();
}

// The record's text; indent 0 writes the compact form. No final newline.
template <Record R>
std::string encodeRecord(const R& record, int indent = 2) {
  Writer out(indent);
  writeValue(out, record);
  return out.take();
}

}  // namespace qh::json
