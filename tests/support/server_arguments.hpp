// The command line of a test server (the registry, the identity provider),
// read by the program's own command-line library: flags only, no
// positional argument.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "cli/command.hpp"

namespace tesselctl::testing {

// Reads argv with the flags that `addFlags` binds on the server's command
// (its use line `name`, its help `usage`). True: the server is to start;
// false: the help was asked for and printed on standard output. The error
// is the parser's complaint (its "Error:" lines are not printed: the server
// words its own).
std::expected<bool, std::string> readServerArguments(const std::string& name, const std::string& usage, int argc,
                                                     char** argv, const std::function<void(cli::Command&)>& addFlags);

}  // namespace tesselctl::testing
