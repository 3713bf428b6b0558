#pragma once
// JSON text written as it goes, in the house form of json.h: two-space
// indentation (or compact), "{}" and "[]" for empty ones, strings through
// appendQuoted. Values come in document order; inside an object each value
// follows its key().

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qh::json {

class Writer {
 public:
  // indent 0 writes the compact form.
  explicit Writer(int indent = 2) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t number);
  void unsignedInteger(uint64_t number);
  void number(double number);  // shortest round-trip; null when not finite
  void boolean(bool value);
  void null();
  // A parsed value written whole at this place.
  void value(const nlohmann::json& value);
  void value(const nlohmann::ordered_json& value);

  // The text so far; no final newline.
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline(size_t level);

  std::string out_;
  int indent_;
  std::vector<bool> emptyLevels_;  // per open object or array: nothing in it yet
  bool afterKey_ = false;
};

}  // namespace qh::json
