#pragma once
// Command-line flags: text, boolean and integer flags with optional one-letter
// shorthands, a textual default and a was-it-set query.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qh::cli {

enum class FlagType { String, Bool, Int };

struct Flag {
  std::string name;
  char shorthand = 0;
  FlagType type = FlagType::String;
  std::string usage;
  std::string defaultValue;  // textual form, as help prints it
  std::string value;         // textual form of the current value
  bool changed = false;
  bool hidden = false;
  bool namesFile = false;  // its value is a path: completion offers file names
  std::string* stringTarget = nullptr;
  std::optional<std::string>* givenStringTarget = nullptr;
  bool* boolTarget = nullptr;
  int64_t* intTarget = nullptr;

  bool takesValue() const { return type != FlagType::Bool; }
  // Sets the value from its text (as written on the command line).
  Error set(const std::string& text);
};

class FlagSet {
 public:
  Flag& addString(const std::string& name, char shorthand, const std::string& defaultValue, const std::string& usage);
  Flag& addBool(const std::string& name, char shorthand, bool defaultValue, const std::string& usage);
  Flag& addInt(const std::string& name, char shorthand, int64_t defaultValue, const std::string& usage);
  // The same, writing every change through to target as well.
  Flag& bindString(std::string* target, const std::string& name, char shorthand, const std::string& defaultValue,
                   const std::string& usage);
  Flag& bindBool(bool* target, const std::string& name, char shorthand, bool defaultValue, const std::string& usage);
  Flag& bindInt(int64_t* target, const std::string& name, char shorthand, int64_t defaultValue,
                const std::string& usage);
  // A text flag without a default: target holds a value only when the
  // command line gives one (an empty text included).
  Flag& bindGivenString(std::optional<std::string>* target, const std::string& name, char shorthand,
                        const std::string& usage);

  Flag* lookup(const std::string& name) const;
  Flag* lookupShorthand(char shorthand) const;
  // Flags sorted by name, as help lists them.
  std::vector<Flag*> sorted() const;
  bool empty() const { return flags_.empty(); }
  bool hasVisible() const;

 private:
  Flag& add(Flag flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The help lines for the given flags, aligned in two columns.
std::string flagUsages(const std::vector<Flag*>& flags);

}  // namespace qh::cli
