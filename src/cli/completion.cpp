/*
 * Produces shell scripts that call the program back on each completion, and answers those calls. A
 * script runs the program with kCompleteCommandName followed by the words typed, and reads lines
 * of name, tab and help, or the single line kFilesDirective. runCompletionRequest finds the
 * command with Command::find and then offers file names, flags or subcommands. Scripts and answers
 * share this line format, so a change to one needs the same change in the others.
 */
#include "cli/completion.h"

#include <tuple>

#include "base/format.h"
#include "base/strings.h"

namespace qh::cli {
namespace {

// The line of a completion answer that asks the shell for file names.
constexpr const char* kFilesDirective = ":files";

// The %s arguments are positional and must follow the order of the text. "%%%%" comes out of
// format as "%%", which makes bash cut the line at its first tab and keep only the name. The slice
// of COMP_WORDS ends with the word under the cursor.
std::string bashScript(const std::string& prog) {
  return format(R"(# bash completion for %s
_%s_complete() {
    local cur out line files=
    cur="${COMP_WORDS[COMP_CWORD]}"
    out=$("${COMP_WORDS[0]}" %s "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null </dev/null) || return
    COMPREPLY=()
    while IFS= read -r line; do
        case "$line" in
            %s) files=1 ;;
            ?*) COMPREPLY+=("${line%%%%$'\t'*}") ;;
        esac
    done <<< "$out"
    if [ -n "$files" ]; then
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _%s_complete %s
)",
                prog, prog, kCompleteCommandName, kFilesDirective, prog, prog);
}

// The tab turns into a colon because _describe expects "name:description".
std::string zshScript(const std::string& prog) {
  return format(R"(#compdef %s
_%s() {
    local -a candidates
    local line files
    for line in "${(@f)$(${words[1]} %s "${(@)words[2,CURRENT]}" 2>/dev/null </dev/null)}"; do
        if [[ "$line" == "%s" ]]; then
            files=1
        elif [[ -n "$line" ]]; then
            candidates+=("${line//$'\t'/:}")
        fi
    done
    if [[ -n "$files" ]]; then
        _files
    else
        _describe 'command' candidates
    fi
}
compdef _%s %s
)",
                prog, prog, kCompleteCommandName, kFilesDirective, prog, prog);
}

// The word being typed is passed separately and quoted, so an empty one still arrives as the last
// argument. Fish reads tab-separated descriptions itself, so the lines are printed unchanged.
std::string fishScript(const std::string& prog) {
  return format(R"(# fish completion for %s
function __%s_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l current (commandline -ct)
    set -l out (%s %s $words "$current" 2>/dev/null </dev/null)
    if contains -- %s $out
        __fish_complete_path "$current"
    else
        printf '%%s\n' $out
    end
end
complete -c %s -f -a '(__%s_complete)'
)",
                prog, prog, prog, kCompleteCommandName, kFilesDirective, prog, prog);
}

// With no candidates PowerShell completes paths itself.
std::string powershellScript(const std::string& prog) {
  // An empty current word is appended to the word list by hand, so that the last word stands for
  // what is being completed. Splitting into at most two parts keeps later tabs inside the help,
  // and a candidate without help shows its name instead.
  return format(R"(# powershell completion for %s
Register-ArgumentCompleter -Native -CommandName '%s' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = $commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() }
    if ($wordToComplete -eq '') { $words += '' }
    $out = @(& '%s' %s @words 2>$null)
    if ($out -contains '%s') { return }
    $out | ForEach-Object {
        $name, $help = $_ -split "`t", 2
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $(if ($help) { $help } else { $name }))
    }
}
)",
                prog, prog, prog, kCompleteCommandName, kFilesDirective);
}

struct Shell {
  const char* name;
  std::string (*script)(const std::string& prog);
  // How the shell runs the script in the current session.
  std::string (*loadLine)(const std::string& prog);
};

const Shell kShells[] = {
    {"bash", bashScript, [](const std::string& prog) { return "source <(" + prog + " completion bash)"; }},
    {"zsh", zshScript, [](const std::string& prog) { return "source <(" + prog + " completion zsh)"; }},
    {"fish", fishScript, [](const std::string& prog) { return prog + " completion fish | source"; }},
    {"powershell", powershellScript,
     [](const std::string& prog) { return prog + " completion powershell | Out-String | Invoke-Expression"; }},
};

// The completion command must already be attached to the root, because the load line takes the
// program's name from there.
void addShell(Command& completion, const Shell& shell) {
  std::string name = shell.name;
  auto cmd = std::make_unique<Command>(name, "Generate the autocompletion script for " + name,
                                       "Generate the autocompletion script for the " + name +
                                           " shell.\n\nTo load completions in your current shell session:\n\n\t" +
                                           shell.loadLine(completion.root().name()));
  cmd->args = noArgs();
  // Copies just the function pointer, so the closure does not depend on the Shell reference.
  cmd->run = [script = shell.script](Command& self, const Args&) -> Error {
    self.out().write(script(self.root().name()));
    return Error();
  };
  completion.addCommand(std::move(cmd));
}

// The flag whose value is being typed: the word before names a flag that
// takes a value and has none attached.
Flag* flagAwaitingValue(const Command& cmd, const Args& words) {
  // "--out" and "-o" can await a value, "--out=x" cannot. A shorthand counts only when it stands
  // alone, so a cluster such as "-vo" gives null.
  if (words.empty()) return nullptr;
  const std::string& last = words.back();
  if (last.size() < 2 || last[0] != '-' || last.find('=') != std::string::npos) return nullptr;
  Flag* flag = last[1] == '-' ? cmd.findFlag(last.substr(2)) : last.size() == 2 ? cmd.findShorthand(last[1]) : nullptr;
  return flag && flag->takesValue() ? flag : nullptr;
}

// Visits the same sets as Command::findFlag. Only long names are offered: "-" matches them all,
// while "-o" matches none.
std::string flagCandidates(const Command& cmd, const std::string& current) {
  std::string out;
  for (const Command* c = &cmd; c; c = c->parent()) {
    const FlagSet* sets[] = {c == &cmd ? &c->flags() : nullptr, &c->persistentFlags()};
    for (const FlagSet* set : sets) {
      if (!set) continue;
      for (Flag* f : set->sorted()) {
        std::string word = "--" + f->name;
        if (!f->hidden && word.rfind(current, 0) == 0) out += word + "\t" + f->usage + "\n";
      }
    }
  }
  return out;
}

std::string commandCandidates(const Command& cmd, const std::string& current) {
  std::string out;
  for (const auto& child : cmd.commands()) {
    // An empty current word is a prefix of every name, so it lists all the visible subcommands.
    // Aliases are not offered.
    if (child->hidden || !child->deprecated.empty() || child->name().rfind(current, 0) != 0) continue;
    out += child->name() + "\t" + child->shortHelp + "\n";
  }
  return out;
}

}  // namespace

void addCompletionCommand(Command& root) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + root.name() +
          " for the specified shell.\nSee each sub-command's help for details on how to use the generated script.\n");
  // Attached to the root before the shells are added, as addShell needs the path up to it.
  Command& added = root.addCommand(std::move(completion));
  for (const Shell& shell : kShells) addShell(added, shell);
}

Error runCompletionRequest(Command& root, const Args& args) {
  std::string current = args.empty() ? "" : args.back();
  Args words = args.empty() ? Args() : Args(args.begin(), args.end() - 1);
  // The word being completed is left out of the search: even when it already spells a command, the
  // candidates come from the level above it.
  auto [cmd, rest] = root.find(words);
  std::string out;
  // Checked first because a value may itself begin with a dash. A value that is not a file gives
  // an empty answer.
  if (Flag* flag = flagAwaitingValue(*cmd, words)) {
    if (flag->namesFile) out = std::string(kFilesDirective) + "\n";
  } else if (!current.empty() && current[0] == '-') {
    out = flagCandidates(*cmd, current);
  } else {
    // help takes a command path; a word that names no command ends the path.
    if (cmd->parent() == &root && cmd->name() == "help") std::tie(cmd, rest) = root.find(rest);
    // Offers subcommands only while no plain argument is left over. For "help remote " the path is
    // searched again from the root, so the children of remote are listed.
    if (cmd->firstPositional(rest).empty()) out = commandCandidates(*cmd, current);
  }
  root.out().write(out);
  return Error();
}

}  // namespace qh::cli
