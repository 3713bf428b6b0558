/*
 * Runs a command line against a tree of commands in which parents own their children and children
 * point back up. Command::execute completes the tree with default commands and help flags, find
 * walks down it by command words, and Dispatch::runSelected parses the flags that are left and
 * calls the argument rule, the hook and the run action. Flag lookups climb the parent pointers,
 * while streams, input and context are read from the root alone. The default commands must be in
 * place before find runs, or "help" and "completion" would be unknown words.
 */
#include "cli/command.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/word_distance.h"
#include "cli/completion.h"

namespace qh::cli {

std::string Command::name() const {
  size_t space = use.find(' ');
  return space == std::string::npos ? use : use.substr(0, space);
}

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Command& Command::root() { return parent_ ? parent_->root() : *this; }
const Command& Command::root() const { return parent_ ? parent_->root() : *this; }

// Takes ownership. The name length is measured here for the help column, so the child's use line
// must be set before the call. The returned reference stays valid when more commands are added,
// because the vector holds pointers.
Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  maxNameLength_ = std::max(maxNameLength_, child->name().size());
  commands_.push_back(std::move(child));
  return *commands_.back();
}

// Hidden or deprecated rules a command out first. A group without a run action counts only while
// some command below it is available, so an empty group drops out of help and suggestions.
bool Command::isAvailable() const {
  if (hidden || !deprecated.empty()) return false;
  return runnable() || hasAvailableSubCommands() || name() == "help";
}

bool Command::hasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(), [](const auto& c) { return c->isAvailable(); });
}

// Nearest match wins: this command's own flags, then its persistent ones, then those of each
// ancestor. An ancestor's plain flags_ are skipped, as they are not inherited.
Flag* Command::findFlag(const std::string& flagName) const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c == this) {
      if (Flag* f = flags_.lookup(flagName)) return f;
    }
    if (Flag* f = c->persistentFlags_.lookup(flagName)) return f;
  }
  return nullptr;
}

Flag* Command::findShorthand(char shorthand) const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c == this) {
      if (Flag* f = flags_.lookupShorthand(shorthand)) return f;
    }
    if (Flag* f = c->persistentFlags_.lookupShorthand(shorthand)) return f;
  }
  return nullptr;
}

// Only the root's sink is consulted, so setOutput takes effect when called on the root. The
// pointer is used on each call and must outlive the command; null means standard output.
TextSink& Command::out() const {
  const Command& r = root();
  return r.out_ ? *r.out_ : stdoutSink();
}

TextSink& Command::err() const {
  const Command& r = root();
  return r.err_ ? *r.err_ : stderrSink();
}

int Command::inputFd() const { return root().inputFd_; }
Context Command::context() const { return root().context_; }

void Command::setOutput(TextSink* out, TextSink* err) {
  out_ = out;
  err_ = err;
}

void Command::setInputFd(int fd) { inputFd_ = fd; }
void Command::setContext(Context ctx) { context_ = std::move(ctx); }

namespace {

// A lone "-" is not a flag and counts as an ordinary argument.
bool isFlagLike(const std::string& s) { return s.size() > 1 && s[0] == '-'; }

// The arguments without flags and their values, as far as they can be told
// apart before the command is known: a flag that is not known to take no
// value is assumed to take the next argument.
std::vector<size_t> positionalIndexes(const Command& cmd, const Args& args) {
  // Returns indexes rather than words so that find can erase exactly the word it matched. With
  // --out unknown to cmd, {"--out", "x", "build"} gives {2}, while {"--out=x", "build"} gives {1}
  // because the value is attached.
  std::vector<size_t> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (!isFlagLike(s)) {
      out.push_back(i);
      continue;
    }
    if (s.find('=') != std::string::npos) continue;
    Flag* f = nullptr;
    if (s.rfind("--", 0) == 0) {
      f = cmd.findFlag(s.substr(2));
    } else if (s.size() == 2) {
      f = cmd.findShorthand(s[1]);
    } else {
      continue;
    }
    if (f && !f->takesValue()) continue;
    if (f || s.rfind("--", 0) == 0 || s.size() == 2) ++i;
  }
  return out;
}

// Looks at direct children only, in the order they were added. Hidden and deprecated commands
// match too, so they can still be run.
Command* findChild(const Command& cmd, const std::string& word) {
  for (const auto& c : cmd.commands()) {
    if (c->name() == word) return c.get();
    for (const auto& alias : c->aliases)
      if (alias == word) return c.get();
  }
  return nullptr;
}

std::string suggestionsFor(const Command& cmd, const std::string& typed) {
  std::string text;
  for (const auto& c : cmd.commands()) {
    if (!c->isAvailable()) continue;
    std::string n = toLower(c->name()), t = toLower(typed);
    // Compared in lower case. "sta" is three edits away from "status" but is still offered,
    // because it is a prefix.
    if (editDistance(t, n) <= 2 || n.rfind(t, 0) == 0) text.append("\t").append(c->name()).append("\n");
  }
  return text.empty() ? "" : "\n\nDid you mean this?\n" + text;
}

Error invalidValue(const Flag& f, const std::string& text, const Error& why) {
  std::string label = f.shorthand ? format("-%c, --%s", f.shorthand, f.name) : "--" + f.name;
  return errorf("invalid argument %q for %q flag: %v", text, label, why);
}

// Applies flags to their targets as it meets them and returns the remaining words in order. On an
// error the flags before the bad one stay set.
Result<Args> parseFlags(const Command& cmd, const Args& args) {
  Args positional;
  size_t i = 0;
  auto setFlag = [](Flag& f, const std::string& text) -> Error {
    if (Error e = f.set(text)) return invalidValue(f, text, e);
    return Error();
  };
  while (i < args.size()) {
    const std::string s = args[i++];
    if (s == "--") {
      // After "--" the words are copied as they stand, even those that begin with a dash.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (!isFlagLike(s)) {
      positional.push_back(s);
      continue;
    }
    if (s.rfind("--", 0) == 0) {
      std::string body = s.substr(2);
      size_t eq = body.find('=');
      // Splits at the first '=' only, so "--set=a=b" gives the flag "set" the value "a=b". Without
      // '=', eq is npos and the whole body is the name.
      std::string flagName = body.substr(0, eq);
      Flag* f = cmd.findFlag(flagName);
      if (!f) return errorf("unknown flag: --%s", flagName);
      if (eq != std::string::npos) {
        if (Error e = setFlag(*f, body.substr(eq + 1))) return e;
      } else if (!f->takesValue()) {
        // A boolean never takes the next word: in "--force false", "false" stays a positional
        // argument.
        if (Error e = setFlag(*f, "true")) return e;
      } else if (i < args.size()) {
        if (Error e = setFlag(*f, args[i++])) return e;
      } else {
        return errorf("flag needs an argument: --%s", flagName);
      }
      continue;
    }
    std::string shorthands = s.substr(1);
    // Walks a cluster of shorthands. With v boolean and o taking a value, "-vofile" sets v to true
    // and o to "file", and "-vo file" does the same with the next word.
    for (size_t j = 0; j < shorthands.size(); ++j) {
      char c = shorthands[j];
      Flag* f = cmd.findShorthand(c);
      if (!f) return errorf("unknown shorthand flag: '%c' in -%s", c, shorthands);
      // Tested before the flag's type, so "-v=false" can switch a boolean off. The rest of the
      // word is the value, which ends the cluster.
      if (j + 1 < shorthands.size() && shorthands[j + 1] == '=') {
        if (Error e = setFlag(*f, shorthands.substr(j + 2))) return e;
        break;
      }
      if (!f->takesValue()) {
        if (Error e = setFlag(*f, "true")) return e;
        continue;
      }
      if (j + 1 < shorthands.size()) {
        if (Error e = setFlag(*f, shorthands.substr(j + 1))) return e;
      } else if (i < args.size()) {
        if (Error e = setFlag(*f, args[i++])) return e;
      } else {
        return errorf("flag needs an argument: '%c' in -%s", c, shorthands);
      }
      break;
    }
  }
  return positional;
}

// The error of a word that names no command below cmd.
Error unknownCommand(const Command& cmd, const std::string& word) {
  return errorf("unknown command %q for %q%s", word, cmd.commandPath(), suggestionsFor(cmd, word));
}

}  // namespace

std::pair<Command*, Args> Command::find(const Args& args) {
  Command* cmd = this;
  Args rest = args;
  while (true) {
    // Worked out again at each level, because the flags known to take a value differ between
    // commands. Each round removes one word, so the loop ends. Flags before a command word stay in
    // rest: "--verbose build x" becomes {"--verbose", "x"} for build.
    auto positions = positionalIndexes(*cmd, rest);
    if (positions.empty()) break;
    Command* next = findChild(*cmd, rest[positions[0]]);
    if (!next) break;
    rest.erase(rest.begin() + static_cast<long>(positions[0]));
    cmd = next;
  }
  return {cmd, rest};
}

std::string Command::firstPositional(const Args& args) const {
  auto positions = positionalIndexes(*this, args);
  return positions.empty() ? "" : args[positions[0]];
}

struct Dispatch {
  static void addHelpFlags(Command& cmd) {
    if (!cmd.flags_.lookup("help")) {
      // Keeps a "help" flag the command already defines, which also makes repeated calls harmless.
      // The shorthand h is given up when a flag visible here already uses it.
      cmd.flags_.bindBool(&cmd.helpAsked_, "help", cmd.findShorthand('h') ? 0 : 'h', false, "help for " + cmd.name());
    }
    for (auto& child : cmd.commands_) addHelpFlags(*child);
  }

  static Error runSelected(Command& cmd, const Args& rawArgs) {
    if (!cmd.deprecated.empty()) cmd.err().write(format("Command %q is deprecated, %s\n", cmd.name(), cmd.deprecated));
    // Parsing comes before the help check, so a bad flag next to --help gives an error instead of
    // the help text.
    auto parsed = parseFlags(cmd, rawArgs);
    if (!parsed.ok()) return parsed.error();
    if (cmd.helpAsked_) {
      cmd.out().write(cmd.helpText());
      return Error();
    }
    if (!cmd.parent_ && !cmd.version.empty() && cmd.versionAsked_) {
      cmd.out().write(replaceAll(cmd.versionTemplate, "{{.Version}}", cmd.version));
      return Error();
    }
    if (!cmd.runnable()) {
      cmd.out().write(cmd.helpText());
      return Error();
    }
    if (cmd.args) {
      if (Error e = cmd.args(cmd, *parsed)) return e;
    }
    // Only the nearest hook runs, starting at the selected command; a hook further up is then not
    // called. It receives the selected command, not the one that defines it.
    for (Command* c = &cmd; c; c = c->parent_) {
      if (c->persistentPreRun) {
        if (Error e = c->persistentPreRun(cmd, *parsed)) return e;
        break;
      }
    }
    return cmd.run(cmd, *parsed);
  }
};

Error Command::execute(const Args& args) {
  addDefaultCommands();
  // Handled before normal dispatch so that half-typed flags and words reach the completion code
  // unparsed.
  if (!args.empty() && args[0] == kCompleteCommandName) {
    return runCompletionRequest(*this, Args(args.begin() + 1, args.end()));
  }
  Dispatch::addHelpFlags(*this);
  auto [cmd, rest] = find(args);
  // A group only holds commands: a word after it that names none is a typo,
  // not an argument.
  if (!cmd->args && !cmd->runnable() && !cmd->commands_.empty()) {
    std::string word = cmd->firstPositional(rest);
    if (!word.empty()) return unknownCommand(*cmd, word);
  }
  return Dispatch::runSelected(*cmd, rest);
}

void Command::addDefaultCommands() {
  // Runs once, since a second pass would add the commands again. A root without subcommands gets
  // none of these defaults.
  if (defaultsAdded_ || commands_.empty()) return;
  defaultsAdded_ = true;
  if (!version.empty() && !flags_.lookup("version")) {
    flags_.bindBool(&versionAsked_, "version", flags_.lookupShorthand('v') ? 0 : 'v', false, "version for " + name());
  }
  addCompletionCommand(*this);
  auto help = std::make_unique<Command>("help [command]", "Help about any command",
                                        "Help provides help for any command in the application.\nSimply type " +
                                            name() + " help [path to command] for full details.");
  help->run = [](Command& self, const Args& args) -> Error {
    // The arguments are read as a command path from the root, so "help remote add" shows the help
    // of add. A word left over names no command and is reported with suggestions from the deepest
    // command reached.
    auto [target, rest] = self.root().find(args);
    if (!rest.empty()) {
      return errorf("unknown help topic %q%s", join(args, " "), suggestionsFor(*target, rest.front()));
    }
    self.out().write(target->helpText());
    return Error();
  };
  addCommand(std::move(help));
}

}  // namespace qh::cli
