// The program's command tree: the root with its flags and pre-run hook, and
// its commands, bound to options() and the actions of actions.hpp.
#pragma once

#include <memory>
#include <string_view>

#include "cli/command.hpp"

namespace tesselctl::commands {

// The program's name where the completion scripts and the updater need it.
inline constexpr std::string_view kProgramName = "tesselctl";

// Builds the tree and sets options() to the flags' defaults.
std::unique_ptr<cli::Command> makeRootCommand();

}  // namespace tesselctl::commands
