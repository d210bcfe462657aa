// What the main functions of the test servers (the registry, the identity
// provider) share: the command line read by the program's own command-line
// library (flags only, no positional argument), the usage complaint, the
// stop signals, and the announcement of the port that was bound.
#pragma once

#include <csignal>
#include <expected>
#include <filesystem>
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

// Binds the flags of the listening socket that every server takes: --port
// (on 127.0.0.1; 0 lets the system choose) and --port-file (where the chosen
// port is written), as their texts.
void addListenFlags(cli::Command& root, std::string& port, std::string& portFile);

// "<name>: <complaint>" and the usage on standard error; gives the exit
// status of a bad command line, 2.
int usageError(const std::string& name, const std::string& usage, const std::string& complaint);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, before it starts
// any other: the server's threads inherit the mask, so none of them is
// interrupted, and waitForStop takes the signal.
sigset_t blockStopSignals();

// Waits until one of the signals of blockStopSignals arrives.
void waitForStop(const sigset_t& stop);

// Prints the bound `port` and a line feed on standard output and, when
// `portFile` is not empty, writes "<port>\n" there, whole and renamed into
// place, so a reader never sees half a number. The error names the file.
std::expected<void, std::string> announcePort(int port, const std::filesystem::path& portFile);

}  // namespace tesselctl::testing
