#pragma once
// A small command framework: nested commands with use lines, help texts,
// aliases, hidden and deprecated commands, argument rules, flags (local,
// persistent and inherited), a persistent pre-run hook, help, --version on
// the root and shell completion. A command's run action returns an error;
// the framework never prints errors itself.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sink.h"
#include "cli/flags.h"

namespace qh::cli {

class Command;
using Args = std::vector<std::string>;
using RunFunc = std::function<Error(Command&, const Args&)>;
using ArgsRule = std::function<Error(const Command&, const Args&)>;

// Argument rules.
ArgsRule noArgs();
ArgsRule exactArgs(int n);
ArgsRule maximumNArgs(int n);
ArgsRule minimumNArgs(int n);
ArgsRule rangeArgs(int min, int max);

class Command {
 public:
  std::string use;  // "name [args]"; the first word is the name
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::vector<std::string> aliases;
  bool hidden = false;
  std::string deprecated;       // non-empty: a notice is printed on every run
  std::string version;          // root only: enables --version/-v
  std::string versionTemplate;  // "{{.Version}}" is replaced by version
  ArgsRule args;                // empty: any arguments (see Execute)
  RunFunc run;                  // empty: the command prints its help
  RunFunc persistentPreRun;

  Command() = default;
  Command(std::string use, std::string shortHelp, std::string longHelp = "")
      : use(std::move(use)), shortHelp(std::move(shortHelp)), longHelp(std::move(longHelp)) {}

  std::string name() const;
  std::string commandPath() const;
  Command* parent() const { return parent_; }
  Command& root();
  const Command& root() const;
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
  Command& addCommand(std::unique_ptr<Command> child);
  bool runnable() const { return static_cast<bool>(run); }
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;

  FlagSet& flags() { return flags_; }
  FlagSet& persistentFlags() { return persistentFlags_; }
  const FlagSet& flags() const { return flags_; }
  const FlagSet& persistentFlags() const { return persistentFlags_; }
  // A flag visible to this command: its own, then the inherited persistent ones.
  Flag* findFlag(const std::string& name) const;
  Flag* findShorthand(char shorthand) const;

  // Streams and context, inherited from the root.
  TextSink& out() const;
  TextSink& err() const;
  int inputFd() const;
  Context context() const;
  void setOutput(TextSink* out, TextSink* err);
  void setInputFd(int fd);
  void setContext(Context ctx);

  // The command that the leading command words of args name, at or below
  // this one, and args without those words.
  std::pair<Command*, Args> find(const Args& args);
  // The first argument that is neither a flag nor a flag's value; empty
  // when there is none.
  std::string firstPositional(const Args& args) const;

  std::string helpText() const;
  std::string usageText() const;

  // Parses args (without the program name), runs the selected command and
  // returns its error. Only called on the root.
  Error execute(const Args& args);

 private:
  friend struct Dispatch;
  void addDefaultCommands();
  std::string useLine() const;
  std::vector<Flag*> localFlags() const;
  std::vector<Flag*> inheritedFlags() const;
  size_t namePadding() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> commands_;
  size_t maxNameLength_ = 0;
  FlagSet flags_;
  FlagSet persistentFlags_;
  bool helpAsked_ = false;     // bound to --help
  bool versionAsked_ = false;  // bound to the root's --version
  TextSink* out_ = nullptr;
  TextSink* err_ = nullptr;
  int inputFd_ = 0;
  Context context_ = Context::background();
  bool defaultsAdded_ = false;
};

}  // namespace qh::cli
