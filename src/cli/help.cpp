// Help and usage texts, laid out the way command-line users expect.
#include <algorithm>

#include "base/strings.h"
#include "cli/command.h"

namespace qh::cli {
namespace {

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Never shortens: a text wider than the column is returned whole.
std::string padRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// Joins the parent's path to the full use text: "app remote" and "add <name>" give "app remote add
// <name> [flags]". The search keeps a use text that already says [flags] from getting it twice.
std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use : use;
  bool hasFlags = !localFlags().empty() || !inheritedFlags().empty();
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::vector<Flag*> Command::localFlags() const {
  std::vector<Flag*> out = flags_.sorted();
  for (Flag* f : persistentFlags_.sorted()) out.push_back(f);
  // Two sorted lists placed end to end are not sorted as a whole, so they are sorted again.
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  out.erase(std::remove_if(out.begin(), out.end(), [](Flag* f) { return f->hidden; }), out.end());
  return out;
}

std::vector<Flag*> Command::inheritedFlags() const {
  std::vector<Flag*> out;
  for (const Command* c = parent_; c; c = c->parent_) {
    for (Flag* f : c->persistentFlags_.sorted()) {
      // A flag in this command's own flags_ hides an inherited one of the same name, as it does in
      // findFlag.
      if (f->hidden || flags_.lookup(f->name)) continue;
      out.push_back(f);
    }
  }
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

// The width comes from the parent, so siblings share one column: a longest name of 14 gives 14,
// one of 7 gives 11.
size_t Command::namePadding() const {
  constexpr size_t kMinimum = 11;
  if (!parent_ || parent_->maxNameLength_ < kMinimum) return kMinimum;
  return parent_->maxNameLength_;
}

// Each optional section brings its own leading blank line, so a missing one leaves no gap. The
// flag tables lose their final newline for the same reason, and a single one is added at the end.
std::string Command::usageText() const {
  std::string out = "Usage:";
  if (runnable()) out += "\n  " + useLine();
  if (hasAvailableSubCommands()) out += "\n  " + commandPath() + " [command]";
  if (!aliases.empty()) out += "\n\nAliases:\n  " + name() + ", " + join(aliases, ", ");
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (hasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    std::vector<const Command*> sorted;
    // Sorts a list of pointers, since commands_ itself must keep the order in which names are
    // matched.
    for (const auto& c : commands_) sorted.push_back(c.get());
    std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
    for (const Command* c : sorted) {
      if (c->isAvailable()) out += "\n  " + padRight(c->name(), c->namePadding()) + " " + c->shortHelp;
    }
  }
  auto local = localFlags();
  if (!local.empty()) out += "\n\nFlags:\n" + trimRight(flagUsages(local));
  auto inherited = inheritedFlags();
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
  if (hasAvailableSubCommands()) {
    out += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string Command::helpText() const {
  std::string text = longHelp.empty() ? shortHelp : longHelp;
  std::string out;
  if (!text.empty()) out = trimRight(text) + "\n\n";
  // A command with neither a run action nor children shows just its description.
  if (runnable() || !commands_.empty()) out += usageText();
  return out;
}

}  // namespace qh::cli
