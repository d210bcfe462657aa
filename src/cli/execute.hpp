// Running a command tree over one command line.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "command.hpp"

namespace tesselctl::cli {

struct Environment {
  std::string programName;  // the executable's name, for the completion scripts
  std::ostream& out;        // help and the actions' output
  std::ostream& err;        // the parser's own complaints
};

// Adds the `help` command, the `completion` command with one sub-command per
// shell, and the hidden command that the scripts call back into, unless
// `root` has them already.
void addDefaultCommands(Command& root, std::string_view programName);

// Adds the default commands, finds the command named by `args` (the words
// after the program name), parses its flags, and then: prints its help for
// -h/--help; validates the positional arguments; runs the pre-run hook; runs
// the action (or prints the help of a command without one).
// A rejected line gives the parser's message, after "Error: <message>" and
// the usage block (or, for an unknown command, the "Run ... --help" line)
// have gone to env.err; the caller reports the message and ends with status
// 1. Whatever an action or hook throws passes through.
std::expected<void, std::string> execute(Command& root, const Args& args, const Environment& env);

}  // namespace tesselctl::cli
