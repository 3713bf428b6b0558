/*
 * Decides how a value behaves in conditions, in output and in messages. Each method switches on
 * the kind and reads only the payload that belongs to it; print calls itself for the elements of
 * lists and maps.
 */
#include "packer/template/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qh::packer::tmpl {

bool Value::truthy() const {
  switch (kind()) {
    case Kind::Null:
      return false;
    case Kind::Text:
      return !text().empty();
    case Kind::Bool:
      return boolean();
    case Kind::Number:
      return number() != 0;
    case Kind::List:
      return !list().empty();
    case Kind::Map:
      return !map().empty();
  }
  return false;
}

namespace {

std::string printNumber(double n) {
  char buffer[64];
  // Whole numbers print without point or exponent, so 2.0 gives "2". The finite test and the bound
  // keep the value within the range of long long, outside which the cast is undefined.
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e18) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n));
  } else {
    // Seventeen digits identify any finite double, so this is the fallback when no shorter form
    // matches. For 0.1 the first try, "0.1", already reads back equal. NaN equals nothing, itself
    // included, and so keeps the fallback text.
    std::snprintf(buffer, sizeof buffer, "%.17g", n);
    // The shortest text that reads back as the same number.
    for (int precision = 1; precision < 17; precision++) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*g", precision, n);
      if (std::strtod(shorter, nullptr) == n) return shorter;
    }
  }
  return buffer;
}

}  // namespace

std::string Value::print() const {
  switch (kind()) {
    case Kind::Null:
      return "<no value>";
    case Kind::Text:
      return text();
    case Kind::Bool:
      return boolean() ? "true" : "false";
    case Kind::Number:
      return printNumber(number());
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < list().size(); i++) {
        if (i > 0) out += " ";
        out += list()[i].print();
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "map[";
      bool first = true;
      // The map is ordered by key, so equal maps print alike.
      for (const auto& [key, value] : map()) {
        if (!first) out += " ";
        first = false;
        out += key + ":" + value.print();
      }
      return out + "]";
    }
  }
  return "";
}

const char* Value::kindName() const {
  switch (kind()) {
    case Kind::Null:
      return "nil";
    case Kind::Text:
      return "text";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::List:
      return "list";
    case Kind::Map:
      return "map";
  }
  return "";
}

}  // namespace qh::packer::tmpl
