/*
 * Builds JSON text by appending to one string. Two pieces of state decide what goes before a
 * value: emptyLevels_, a stack with one flag per open object or array, and afterKey_, set by key()
 * and used up by the next value. Scalars and opening brackets pass through beforeValue(); inside
 * objects key() has already placed the comma and line. Begin and end calls must balance, as a
 * close pops the innermost level whichever bracket it writes.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace qh::json {
namespace {

void appendDouble(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  double a = std::fabs(f);
  // Zero and magnitudes from 1e-6 up to but not including 1e21 get plain digits: 1e-6 is written
  // 0.000001, while 1e21 becomes 1e+21.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  // The bounds above keep the text short enough for this buffer; fixed notation for 1e300 would
  // need 301 digits.
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, f, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (exponent) {
    size_t n = text.size();
    // to_chars pads the exponent to two digits, so 1e-07 is cut to 1e-7 here; 1e-10 has no leading
    // zero and stays.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  out += text;
}

// One template serves both JSON types: members come out sorted by key for json and in insertion
// order for ordered_json.
template <class J>
void writeParsed(Writer& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out.null();
      return;
    case nlohmann::json::value_t::boolean:
      out.boolean(v.template get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      out.integer(v.template get<int64_t>());
      return;
    // Kept apart from the signed case so that values above INT64_MAX are not written as negative
    // numbers.
    case nlohmann::json::value_t::number_unsigned:
      out.unsignedInteger(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out.number(v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      out.string(v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array:
      out.beginArray();
      for (const auto& item : v) writeParsed(out, item);
      out.endArray();
      return;
    case nlohmann::json::value_t::object:
      out.beginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        out.key(it.key());
        writeParsed(out, it.value());
      }
      out.endObject();
      return;
  }
}

}  // namespace

void Writer::newline(size_t level) {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(static_cast<size_t>(indent_) * level, ' ');
}

// A value in an array takes its separator and line; one in an object had
// them with its key.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (emptyLevels_.empty()) return;
  if (!emptyLevels_.back()) out_ += ',';
  emptyLevels_.back() = false;
  newline(emptyLevels_.size());
}

void Writer::open(char bracket) {
  // This must run before the push: the bracket is itself a value of the outer level and takes its
  // comma and line from there.
  beforeValue();
  out_ += bracket;
  emptyLevels_.push_back(true);
}

void Writer::close(char bracket) {
  // Needs an open level. Popping it before newline() puts the closing bracket at the outer
  // indentation, and an empty level gets no line at all.
  bool empty = emptyLevels_.back();
  emptyLevels_.pop_back();
  if (!empty) newline(emptyLevels_.size());
  out_ += bracket;
}

void Writer::beginObject() { open('{'); }
void Writer::endObject() { close('}'); }
void Writer::beginArray() { open('['); }
void Writer::endArray() { close(']'); }

void Writer::key(std::string_view name) {
  if (!emptyLevels_.back()) out_ += ',';
  emptyLevels_.back() = false;
  newline(emptyLevels_.size());
  appendQuoted(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::integer(int64_t number) {
  beforeValue();
  out_ += std::to_string(number);
}

void Writer::unsignedInteger(uint64_t number) {
  beforeValue();
  out_ += std::to_string(number);
}

void Writer::number(double number) {
  beforeValue();
  appendDouble(out_, number);
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::value(const nlohmann::json& value) { writeParsed(*this, value); }
void Writer::value(const nlohmann::ordered_json& value) { writeParsed(*this, value); }

}  // namespace qh::json
