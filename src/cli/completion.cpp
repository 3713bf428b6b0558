#include "cli/completion.h"

#include "base/format.h"
#include "base/strings.h"

namespace qh::cli {
namespace {

std::string bashScript(const std::string& prog) {
  return format(R"(# bash completion for %s
_%s_complete() {
    local cur words out line
    cur="${COMP_WORDS[COMP_CWORD]}"
    words=("${COMP_WORDS[@]:1:COMP_CWORD}")
    out=$("${COMP_WORDS[0]}" %s "${words[@]}" 2>/dev/null </dev/null) || return
    COMPREPLY=()
    while IFS= read -r line; do
        [ -n "$line" ] && COMPREPLY+=("${line%%%%$'\t'*}")
    done <<< "$out"
}
complete -o default -F _%s_complete %s
)",
                prog, prog, kCompleteCommandName, prog, prog);
}

std::string zshScript(const std::string& prog) {
  return format(R"(#compdef %s
_%s() {
    local -a candidates
    local line
    for line in "${(@f)$(${words[1]} %s "${(@)words[2,CURRENT]}" 2>/dev/null </dev/null)}"; do
        [[ -n "$line" ]] && candidates+=("${line//$'\t'/:}")
    done
    _describe 'command' candidates
}
compdef _%s %s
)",
                prog, prog, kCompleteCommandName, prog, prog);
}

std::string fishScript(const std::string& prog) {
  return format(R"(# fish completion for %s
function __%s_complete
    set -l words (commandline -opc)
    set -e words[1]
    %s %s $words (commandline -ct) 2>/dev/null </dev/null
end
complete -c %s -f -a '(__%s_complete)'
)",
                prog, prog, prog, kCompleteCommandName, prog, prog);
}

std::string powershellScript(const std::string& prog) {
  return format(R"(# powershell completion for %s
Register-ArgumentCompleter -Native -CommandName '%s' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = $commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() }
    if ($wordToComplete -eq '') { $words += '' }
    & '%s' %s @words 2>$null | ForEach-Object {
        $name, $help = $_ -split "`t", 2
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $(if ($help) { $help } else { $name }))
    }
}
)",
                prog, prog, prog, kCompleteCommandName);
}

void addShell(Command& completion, const std::string& shell, std::string (*script)(const std::string&)) {
  auto cmd = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell,
                                       "Generate the autocompletion script for the " + shell +
                                           " shell.\n\nLoad it in your current shell session with the output of\n"
                                           "this command, for example: source <(" +
                                           completion.root().name() + " completion " + shell + ")");
  cmd->args = noArgs();
  cmd->run = [script](Command& self, const Args&) -> Error {
    self.out().write(script(self.root().name()));
    return Error();
  };
  completion.addCommand(std::move(cmd));
}

}  // namespace

void addCompletionCommand(Command& root) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + root.name() +
          " for the specified shell.\nSee each sub-command's help for details on how to use the generated script.\n");
  Command& added = root.addCommand(std::move(completion));
  addShell(added, "bash", bashScript);
  addShell(added, "zsh", zshScript);
  addShell(added, "fish", fishScript);
  addShell(added, "powershell", powershellScript);
}

Error runCompletionRequest(Command& root, const Args& args) {
  Args words = args;
  std::string current = words.empty() ? "" : words.back();
  if (!words.empty()) words.pop_back();
  Command* cmd = &root;
  for (const std::string& word : words) {
    if (!word.empty() && word[0] == '-') continue;
    Command* next = nullptr;
    for (const auto& child : cmd->commands()) {
      if (child->name() == word) next = child.get();
      for (const auto& alias : child->aliases)
        if (alias == word) next = child.get();
    }
    if (!next) break;
    cmd = next;
  }
  std::string out;
  if (!current.empty() && current[0] == '-') {
    for (const Command* c = cmd; c; c = c->parent()) {
      const FlagSet* sets[] = {c == cmd ? &c->flags() : nullptr, &c->persistentFlags()};
      for (const FlagSet* set : sets) {
        if (!set) continue;
        for (Flag* f : set->sorted()) {
          std::string word = "--" + f->name;
          if (!f->hidden && word.rfind(current, 0) == 0) out += word + "\t" + f->usage + "\n";
        }
      }
    }
  } else {
    for (const auto& child : cmd->commands()) {
      if (child->hidden || !child->deprecated.empty() || child->name().rfind(current, 0) != 0) continue;
      out += child->name() + "\t" + child->shortHelp + "\n";
    }
  }
  root.out().write(out);
  return Error();
}

}  // namespace qh::cli
