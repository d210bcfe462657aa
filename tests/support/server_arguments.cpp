/*
 * Turns a test server's argv into a decision to start, by running it through a one-command parser
 * whose callback only sets a flag.
 */
#include "server_arguments.hpp"

#include <iostream>
#include <sstream>

#include "cli/execute.hpp"

namespace tesselctl::testing {

std::expected<bool, std::string> readServerArguments(const std::string& name, const std::string& usage, int argc,
                                                     char** argv, const std::function<void(cli::Command&)>& addFlags) {
  // Stays false when the parse succeeds without running the command, which is how a help request
  // reaches the caller.
  bool start = false;
  cli::Command root(cli::CommandSpec{.use = name,
                                     .shortHelp = name,
                                     .longHelp = usage,
                                     .args = cli::ArgRule::exactly(0),
                                     .run = [&start](const cli::Invocation&) { start = true; }});
  addFlags(root);
  std::ostringstream complaints;
  // Skips the program name, so argc must be at least 1.
  const cli::Args args(argv + 1, argv + argc);
  if (auto done = cli::execute(root, args, cli::Environment{name, std::cout, complaints}); !done) {
    return std::unexpected(done.error());
  }
  return start;
}

}  // namespace tesselctl::testing
