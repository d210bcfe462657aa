// Shell completion driven by the command tree itself: the scripts call the
// program back with the words typed so far, and the program answers with the
// candidates, so dispatch and completion never disagree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"

namespace tesselctl::cli {

// The name of the hidden command the scripts call: `<program> __complete
// <words before the cursor...> <word at the cursor>`. It prints one
// candidate a line, "<candidate>\t<description>".
inline constexpr std::string_view kCompleteRequestCommand = "__complete";

// Adds `completion` with `bash`, `zsh`, `fish` and `powershell` under it, and
// the hidden request command.
void addCompletionCommands(Command& root, std::string_view programName);

struct Candidate {
  std::string value;
  std::string description;
};

// The candidates for the last of `words` (possibly empty), the ones before it
// being the words already typed after the program name: sub-command names
// where a command word may stand, flags when the word begins with "-",
// nothing where a flag's value or a positional argument goes.
std::vector<Candidate> completionCandidates(Command& root, const Args& words);

// The completion script for `shell` ("bash", "zsh", "fish", "powershell").
std::string completionScript(std::string_view shell, std::string_view programName);

}  // namespace tesselctl::cli
