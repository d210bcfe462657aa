#include "completion.hpp"

#include <algorithm>
#include <ostream>

#include "parser.hpp"

namespace tesselctl::cli {
namespace {

// Scripts carry @PROG@ for the program's name and @FUNC@ for the same name
// made fit for a shell function name.
constexpr std::string_view kBash = R"(# bash completion for @PROG@
# Load it into the current shell with:
#   source <(@PROG@ completion bash)

__@FUNC@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    COMPREPLY=()
    local line
    while IFS= read -r line; do
        [[ -n $line ]] && COMPREPLY+=("${line%%$'\t'*}")
    done < <("${words[0]}" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
}

complete -o default -F __@FUNC@_complete @PROG@
)";

// words[1] is the program itself, so the typed words start at 2, and the quoted (@) form keeps
// each of them separate. _describe splits an entry at its first unescaped colon, hence the
// escaping in name. A line without a tab leaves description equal to the line, which is then
// cleared. The last branch completes at once when zsh autoloads the file as the function, and
// registers the function when the file is sourced.
constexpr std::string_view kZsh = R"(#compdef @PROG@
# zsh completion for @PROG@
# Load it into the current shell (after compinit) with:
#   source <(@PROG@ completion zsh)

_@FUNC@() {
    local -a lines candidates
    local line name description
    lines=("${(@f)$("${words[1]}" @REQUEST@ "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null)}")
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        description=${line#*$'\t'}
        [[ $description == "$line" ]] && description=
        candidates+=("${name//:/\\:}:${description}")
    done
    if (( ${#candidates} )); then
        _describe -t commands '@PROG@' candidates
    else
        _files
    fi
}

if [[ "${funcstack[1]}" == "_@FUNC@" ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)";

// The -f option turns off fish's own file completion, so the script must call __fish_complete_path
// itself when no candidate comes back. Candidates are printed whole, since fish takes the text
// after a tab as the description.
constexpr std::string_view kFish = R"(# fish completion for @PROG@
# Load it into the current shell with:
#   @PROG@ completion fish | source

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l candidates ($program @REQUEST@ $tokens "$current" 2>/dev/null)
    if test (count $candidates) -eq 0
        __fish_complete_path "$current"
        return
    end
    printf '%s\n' $candidates
end

complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)";

// The count checks guard the slices: a PowerShell range such as 1..0 counts downward instead of
// being empty, so slicing a one-element list would pick wrong elements. The elements up to the
// cursor include the word being completed, so it is dropped from $typed and passed once, at the
// end.
constexpr std::string_view kPowerShell = R"(# powershell completion for @PROG@
# Load it into the current shell with:
#   @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $elements = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $elements[0]
    $typed = @()
    if ($elements.Count -gt 1) { $typed = @($elements[1..($elements.Count - 1)]) }
    # The word under the cursor goes last, on its own.
    if ($wordToComplete -ne '' -and $typed.Count -gt 0) {
        if ($typed.Count -gt 1) { $typed = @($typed[0..($typed.Count - 2)]) } else { $typed = @() }
    }
    $lines = & $program @REQUEST@ @typed "$wordToComplete" 2>$null
    foreach ($line in $lines) {
        if (-not $line) { continue }
        $parts = $line -split "`t", 2
        $tooltip = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $parts[0] }
        [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $tooltip)
    }
}
)";

struct Shell {
  std::string_view name;
  std::string_view script;
  std::string_view loading;  // how to load the script, after "To load completions"
};

// Both completionScript and the sub-commands of completion read this table, so a new entry adds a
// shell to both.
constexpr Shell kShells[] = {
    {"bash", kBash, "in your current shell session:\n\n\tsource <(@PROG@ completion bash)\n"},
    {"fish", kFish, "in your current shell session:\n\n\t@PROG@ completion fish | source\n"},
    {"powershell", kPowerShell,
     "in your current shell session:\n\n\t@PROG@ completion powershell | Out-String | Invoke-Expression\n"},
    {"zsh", kZsh, "in your current shell session (after compinit):\n\n\tsource <(@PROG@ completion zsh)\n"},
};

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement containing `from` is not replaced
  // again. `from` must not be empty, or the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string functionName(std::string_view programName) {
  std::string name(programName);
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) {
      c = '_';
    }
  }
  return name;
}

std::string fill(std::string_view text, std::string_view programName) {
  std::string out = replaceAll(std::string(text), "@PROG@", programName);
  out = replaceAll(std::move(out), "@FUNC@", functionName(programName));
  return replaceAll(std::move(out), "@REQUEST@", kCompleteRequestCommand);
}

void addFlagCandidates(const Command& command, const std::string& current, std::vector<Candidate>& out) {
  auto flags = command.ownFlags();
  const auto inherited = command.inheritedFlags();
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  std::ranges::sort(flags, {}, &Flag::name);
  for (const Flag* flag : flags) {
    const std::string word = "--" + flag->name;
    // Only long forms are offered: "-" matches every flag, "--he" matches "--help", and "-h"
    // matches none.
    if (word.starts_with(current)) {
      out.push_back({word, flag->help});
    }
  }
}

void addCommandCandidates(const Command& parent, const std::string& current, std::vector<Candidate>& out) {
  for (const Command* child : parent.children()) {
    if (child->available() && child->name().starts_with(current)) {
      out.push_back({child->name(), child->spec().shortHelp});
    }
  }
}

}  // namespace

std::string completionScript(std::string_view shell, std::string_view programName) {
  for (const Shell& s : kShells) {
    if (s.name == shell) {
      return fill(s.script, programName);
    }
  }
  return "";
}

std::vector<Candidate> completionCandidates(Command& root, const Args& words) {
  const std::string current = words.empty() ? "" : words.back();
  const Args typed = words.empty() ? Args{} : Args(words.begin(), words.end() - 1);
  std::vector<Candidate> out;
  // Looked for in typed alone: a "--" still at the cursor is a prefix that completes to flags.
  if (std::ranges::find(typed, "--") != typed.end()) {
    return out;  // only positional arguments follow
  }
  const FoundCommand found = findCommand(root, typed);
  const Command& command = *found.command;
  if (command.spec().rawArgs || found.unknown) {
    return out;
  }
  // The emptiness test must come first, as both back() calls need a last word. A word that named a
  // command cannot be a flag waiting for its value.
  if (!typed.empty() && !found.commandWord.back() && flagTakesNextWord(command, typed.back())) {
    return out;  // a flag's value: the shell's own file completion
  }
  if (current.starts_with("-")) {
    addFlagCandidates(command, current, out);
    return out;
  }
  // The parent test leaves a deeper command that happens to be called help to the normal rules.
  if (command.name() == "help" && command.parent() == &root) {
    // help takes a command path: complete it level by level.
    const Command* target = &root;
    bool afterHelp = false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
      if (found.commandWord[i]) {
        afterHelp = afterHelp || typed[i] == "help";
        continue;
      }
      if (!afterHelp || typed[i].starts_with("-")) {
        continue;
      }
      // For "help completion ba", with "help" marked as the command word, target moves from the
      // root to completion, and "ba" then yields "bash". A word that names no child ends the
      // search without candidates.
      target = target->findChild(typed[i]);
      if (target == nullptr) {
        return out;
      }
    }
    addCommandCandidates(*target, current, out);
    return out;
  }
  if (!found.sawPositional) {
    addCommandCandidates(command, current, out);
  }
  return out;
}

void addCompletionCommands(Command& root, std::string_view programName) {
  const std::string program(programName);
  Command& completion = root.addCommand(
      CommandSpec{.use = "completion",
                  .shortHelp = "Generate the autocompletion script for the specified shell",
                  .longHelp = "Generate the autocompletion script for " + program +
                              " for the specified shell.\nSee each sub-command's help for details on how to use the "
                              "generated script.",
                  .args = ArgRule::any(),
                  .run = {},
                  .hidden = false,
                  .rawArgs = false});
  for (const Shell& shell : kShells) {
    const std::string name(shell.name);
    completion.addCommand(
        CommandSpec{.use = name,
                    .shortHelp = "Generate the autocompletion script for " + name,
                    .longHelp = "Generate the autocompletion script for the " + name +
                                " shell.\n\nTo load completions " + fill(shell.loading, programName),
                    .args = ArgRule::exactly(0),
                    .run = [name, program](const Invocation& call) { call.out << completionScript(name, program); },
                    .hidden = false,
                    .rawArgs = false});
  }
  Command* top = &root;
  Command& request =
      root.addCommand(CommandSpec{.use = std::string(kCompleteRequestCommand) + " [words...]",
                                  .shortHelp = "Answer a completion request of the shell scripts",
                                  .longHelp = "",
                                  .args = ArgRule::any(),
                                  .run =
                                      [top](const Invocation& call) {
                                        for (const Candidate& c : completionCandidates(*top, call.args)) {
                                          call.out << c.value << "\t" << c.description << "\n";
                                        }
                                      },
                                  .hidden = true,
                                  .rawArgs = true});
  request.skipPreRunHooks();
}

}  // namespace tesselctl::cli
