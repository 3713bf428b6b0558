/*
 * Holds command-line flags and turns their text into typed values. The add and bind functions end
 * in FlagSet::add, which stores the flag with its default; the bind ones also attach a target
 * variable. Later, Flag::set parses the text by type and writes both the stored text and the
 * target. Flags are held through pointers, so a Flag& or Flag* stays valid while its set grows.
 */
#include "cli/flags.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/strings.h"

namespace qh::cli {
namespace {

// Only these exact spellings pass; "yes" and "tRUE" are errors.
Result<bool> parseBool(const std::string& text) {
  static const char* yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* y : yes)
    if (text == y) return true;
  for (const char* n : no)
    if (text == n) return false;
  return errorf("parsing %q: not a boolean", text);
}

// Takes the sign and the 0x prefix off by hand, since from_chars accepts neither '+' nor a prefix.
// "-0x10" becomes "-10" in base 16, which is -16.
Result<int64_t> parseInt(const std::string& text) {
  int64_t value = 0;
  std::string digits = text;
  int base = 10;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  // A bare "0x" keeps its x and fails as decimal. A leading zero does not mean octal: "010" is 10.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  // The minus goes back before parsing, because the magnitude of the smallest int64_t does not fit
  // as a positive number.
  std::string withSign = (negative ? "-" : "") + digits;
  auto res = std::from_chars(withSign.data(), withSign.data() + withSign.size(), value, base);
  // "12a" stops at the a and is rejected here. A number that is too large is still consumed to its
  // end, so it passes this test and gets the range error below.
  if (digits.empty() || res.ec == std::errc::invalid_argument || res.ptr != withSign.data() + withSign.size()) {
    return errorf("parsing %q: not an integer", text);
  }
  if (res.ec == std::errc::result_out_of_range) {
    return errorf("parsing %q: value out of range", text);
  }
  return value;
}

}  // namespace

// Parses before storing, so a failed call leaves value, target and changed as they were. The
// stored text is normalized: "T" becomes "true" and "0x10" becomes "16".
Error Flag::set(const std::string& text) {
  switch (type) {
    case FlagType::String:
      value = text;
      if (stringTarget) *stringTarget = text;
      if (givenStringTarget) *givenStringTarget = text;
      break;
    case FlagType::Bool: {
      auto parsed = parseBool(text);
      if (!parsed.ok()) return parsed.error();
      value = *parsed ? "true" : "false";
      if (boolTarget) *boolTarget = *parsed;
      break;
    }
    case FlagType::Int: {
      auto parsed = parseInt(text);
      if (!parsed.ok()) return parsed.error();
      value = std::to_string(*parsed);
      if (intTarget) *intTarget = *parsed;
      break;
    }
  }
  changed = true;
  return Error();
}

// Names are not checked for duplicates; the lookups return the flag added first.
Flag& FlagSet::add(Flag flag) {
  flag.value = flag.defaultValue;
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *flags_.back();
}

Flag& FlagSet::addString(const std::string& name, char shorthand, const std::string& def, const std::string& usage) {
  return add(Flag{name, shorthand, FlagType::String, usage, def, def});
}

Flag& FlagSet::addBool(const std::string& name, char shorthand, bool def, const std::string& usage) {
  return add(Flag{name, shorthand, FlagType::Bool, usage, def ? "true" : "false", def ? "true" : "false"});
}

Flag& FlagSet::addInt(const std::string& name, char shorthand, int64_t def, const std::string& usage) {
  return add(Flag{name, shorthand, FlagType::Int, usage, std::to_string(def), std::to_string(def)});
}

// The target gets the default at once, so it is valid even when the flag is never given. Its
// address is kept for later set calls, so it must outlive the flag. bindBool and bindInt work the
// same way.
Flag& FlagSet::bindString(std::string* target, const std::string& name, char shorthand, const std::string& def,
                          const std::string& usage) {
  Flag& f = addString(name, shorthand, def, usage);
  f.stringTarget = target;
  *target = def;
  return f;
}

Flag& FlagSet::bindBool(bool* target, const std::string& name, char shorthand, bool def, const std::string& usage) {
  Flag& f = addBool(name, shorthand, def, usage);
  f.boolTarget = target;
  *target = def;
  return f;
}

Flag& FlagSet::bindInt(int64_t* target, const std::string& name, char shorthand, int64_t def,
                       const std::string& usage) {
  Flag& f = addInt(name, shorthand, def, usage);
  f.intTarget = target;
  *target = def;
  return f;
}

Flag& FlagSet::bindGivenString(std::optional<std::string>* target, const std::string& name, char shorthand,
                               const std::string& usage) {
  Flag& f = addString(name, shorthand, "", usage);
  f.givenStringTarget = target;
  // Clears an earlier value instead of writing a default, so that only a later set fills it.
  target->reset();
  return f;
}

Flag* FlagSet::lookup(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::lookupShorthand(char shorthand) const {
  // Zero means no shorthand; without this test, looking up 0 would return the first flag that has
  // none.
  for (const auto& f : flags_)
    if (shorthand && f->shorthand == shorthand) return f.get();
  return nullptr;
}

std::vector<Flag*> FlagSet::sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

bool FlagSet::hasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

// Works in two passes, because the second column can be placed only once the longest left part is
// known.
std::string flagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    Line line;
    // Six spaces take the place of "  -x, ", so long names line up with or without a shorthand.
    line.left = f->shorthand ? format("  -%c, --%s", f->shorthand, f->name) : format("      --%s", f->name);
    if (f->type == FlagType::String) line.left += " string";
    if (f->type == FlagType::Int) line.left += " int";
    line.right = f->usage;
    // Empty, "false" and "0" count as no default and are not shown.
    bool zero = f->defaultValue.empty() || f->defaultValue == "false" || f->defaultValue == "0";
    if (!zero)
      line.right += f->type == FlagType::String ? format(" (default %q)", f->defaultValue)
                                                : format(" (default %s)", f->defaultValue);
    width = std::max(width, line.left.size());
    lines.push_back(line);
  }
  std::string out;
  for (const auto& line : lines) {
    out += line.left;
    out.append(width - line.left.size() + 3, ' ');
    // Continuation lines of a usage text start under its first line: with a width of 20 they are
    // indented by 23 spaces.
    out += replaceAll(line.right, "\n", std::string("\n").append(width + 3, ' '));
    out += '\n';
  }
  return out;
}

}  // namespace qh::cli
