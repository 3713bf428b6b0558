#pragma once
// The data a template sees: a small tree of texts, booleans, numbers, lists
// and maps. Records are given to templates as maps of their fields.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qh::packer::tmpl {

class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value>;
  enum class Kind { Null, Text, Bool, Number, List, Map };

  Value() = default;
  Value(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
  Value(const char* text) : kind_(Kind::Text), text_(text) {}
  Value(bool b) : kind_(Kind::Bool), number_(b ? 1 : 0) {}
  Value(int n) : kind_(Kind::Number), number_(n) {}
  Value(int64_t n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
  Value(double n) : kind_(Kind::Number), number_(n) {}
  Value(List list) : kind_(Kind::List), list_(std::move(list)) {}
  Value(Map map) : kind_(Kind::Map), map_(std::move(map)) {}

  Kind kind() const { return kind_; }
  // The payload of the value's own kind (empty or zero for other kinds).
  const std::string& text() const { return text_; }
  bool boolean() const { return number_ != 0; }
  double number() const { return number_; }
  const List& list() const { return list_; }
  const Map& map() const { return map_; }

  // False for null, false, 0 and empty texts, lists and maps.
  bool truthy() const;
  // How an action prints the value: texts as they are, numbers in their
  // shortest form, lists as "[a b]", maps as "map[k:v]".
  std::string print() const;
  // "text", "bool", "number", "list", "map" or "nil", for messages.
  const char* kindName() const;

 private:
  // A plain record rather than a variant: values are small and few.
  Kind kind_ = Kind::Null;
  std::string text_;
  double number_ = 0;
  List list_;
  Map map_;
};

}  // namespace qh::packer::tmpl
