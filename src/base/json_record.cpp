/*
 * Reads and writes the scalar leaves of records and touches JSON values for templates that see
 * only a forward declaration of nlohmann::json. Text enters through readDocument or
 * readFirstValue, which parse it and hand the tree to a callback; from there the record templates
 * fetch members with presentMember and end in a readValue. The first Error stops the descent and
 * is passed up. For writing, each writeValue forwards one scalar to the Writer, which keeps track
 * of the position in the text.
 */
#include "base/json_record.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"

namespace qh::json {

namespace detail {

Error mismatch(const std::string& where, std::string_view want, const nlohmann::json& got) {
  return errorf("cannot read %s: want %s, got %s", where, want, typeName(got));
}

bool isNull(const nlohmann::json& v) { return v.is_null(); }
bool isArray(const nlohmann::json& v) { return v.is_array(); }
size_t arraySize(const nlohmann::json& v) { return v.size(); }
// The index must be below arraySize(v): operator[] on a const array does not check it.
const nlohmann::json& arrayItem(const nlohmann::json& v, size_t index) { return v[index]; }
std::string itemWhere(const std::string& where, size_t index) { return format("%s[%d]", where, index); }

}  // namespace detail

using detail::mismatch;

Error readValue(const nlohmann::json& v, std::string& out, const std::string& where, Member) {
  if (!v.is_string()) return mismatch(where, "a string", v);
  out = v.get<std::string>();
  return Error();
}

Error readValue(const nlohmann::json& v, int64_t& out, const std::string& where, Member) {
  // is_number_integer() is true for unsigned values too, so 9223372036854775808 would pass the
  // type test below and turn negative in get<int64_t>(). Hence the range test comes first.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return errorf("cannot read %s: number out of range", where);
  }
  if (!v.is_number_integer()) return mismatch(where, "an integer", v);
  out = v.get<int64_t>();
  return Error();
}

Error readValue(const nlohmann::json& v, double& out, const std::string& where, Member) {
  if (!v.is_number()) return mismatch(where, "a number", v);
  // Whole numbers are converted as well: 3 reads as 3.0, and integers beyond 2^53 may be rounded.
  out = v.get<double>();
  return Error();
}

Error readValue(const nlohmann::json& v, bool& out, const std::string& where, Member) {
  if (!v.is_boolean()) return mismatch(where, "a bool", v);
  out = v.get<bool>();
  return Error();
}

Error readValue(const nlohmann::json& v, Time& out, const std::string& where, Member how) {
  if (!v.is_string()) return mismatch(where, "an RFC 3339 time", v);
  const std::string& text = v.get_ref<const std::string&>();
  Result<Time> time = Time::parseRFC3339(text);
  if (!time.ok()) {
    if (how == Member::secret) return errorf("cannot read %s: not an RFC 3339 time", where);
    return errorf("cannot read %s: %q is not an RFC 3339 time", where, text);
  }
  out = *time;
  return Error();
}

Error readDocument(std::string_view text, const std::string& where, bool nullIsEmpty,
                   const std::function<Error(const nlohmann::json& document)>& read) {
  Result<nlohmann::json> document = parse(text);
  if (!document.ok()) return document.error();
  // requireObject fails on the null and words the error as for other non-objects. With
  // nullIsEmpty, read gets the null itself and has to accept it, as readParsed does.
  if (document->is_null() && !nullIsEmpty) return requireObject(*document, where);
  return read(*document);
}

Result<bool> readFirstValue(std::string_view text, const std::function<Error(const nlohmann::json& value)>& read) {
  Result<nlohmann::json> value = parseFirstValue(text);
  if (!value.ok()) return value.error();
  if (value->is_null()) return false;
  if (Error err = read(*value)) return err;
  return true;
}

const nlohmann::json* presentMember(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = findMember(object, key);
  // Treating null like an absent member is what lets RecordReader leave the field alone in both
  // cases.
  return member && !member->is_null() ? member : nullptr;
}

Error forEachMember(const nlohmann::json& object,
                    const std::function<Error(const std::string& key, const nlohmann::json& value)>& each) {
  if (!object.is_object()) return Error();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (Error err = each(it.key(), it.value())) return err;
  }
  return Error();
}

// A field's type should match one of these overloads exactly: an int is ambiguous among int64_t,
// double and bool, and a const char* would pick bool over std::string.
void writeValue(Writer& out, const std::string& v) { out.string(v); }
void writeValue(Writer& out, int64_t v) { out.integer(v); }
void writeValue(Writer& out, double v) { out.number(v); }
void writeValue(Writer& out, bool v) { out.boolean(v); }
void writeValue(Writer& out, const Time& v) { out.string(v.rfc3339Nano()); }

}  // namespace qh::json
