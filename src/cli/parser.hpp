// Finding the command named on a line and parsing its flags. Shared by the
// dispatcher and the completion request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"

namespace tesselctl::cli {

struct FoundCommand {
  Command* command = nullptr;
  std::vector<bool> commandWord;       // per word of the line: named a command on the way down
  std::size_t rawFrom = 0;             // for a rawArgs command: index of its first own word
  bool sawPositional = false;          // a word that names no sub-command stopped the descent
  std::optional<std::string> unknown;  // the root's first word that names no command
};

// Walks down from `root` by the leading words, skipping flags and the values
// of known text flags. Unknown flags are taken to carry no value.
FoundCommand findCommand(Command& root, const Args& words);

// Whether `word`, a flag of `command`'s, takes the next word as its value.
bool flagTakesNextWord(const Command& command, const std::string& word);

// Parses the flags of `found.command` out of `words` into their variables and
// gives the positional arguments, or the parser's complaint.
std::expected<Args, std::string> parseFlags(const FoundCommand& found, const Args& words);

}  // namespace tesselctl::cli
