/*
 * Covers the steps a test server's main function goes through around its own serving: parse the
 * arguments, complain about bad ones, announce the bound port and sleep until told to stop.
 * blockStopSignals has to come before waitForStop, because sigwait needs its signals blocked.
 */
#include "server_main.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include <pthread.h>

#include "cli/execute.hpp"

namespace tesselctl::testing {

std::expected<bool, std::string> readServerArguments(const std::string& name, const std::string& usage, int argc,
                                                     char** argv, const std::function<void(cli::Command&)>& addFlags) {
  bool start = false;
  cli::Command root(cli::CommandSpec{.use = name,
                                     .shortHelp = name,
                                     .longHelp = usage,
                                     .args = cli::ArgRule::exactly(0),
                                     .run = [&start](const cli::Invocation&) { start = true; }});
  // The flags must be bound before execute parses the arguments that name them.
  addFlags(root);
  std::ostringstream complaints;
  const cli::Args args(argv + 1, argv + argc);
  if (auto done = cli::execute(root, args, cli::Environment{name, std::cout, complaints}); !done) {
    return std::unexpected(done.error());
  }
  return start;
}

void addListenFlags(cli::Command& root, std::string& port, std::string& portFile) {
  root.addTextFlag(cli::FlagScope::Local, port, "port", '\0', "", "port on 127.0.0.1; 0 lets the system choose");
  root.addTextFlag(cli::FlagScope::Local, portFile, "port-file", '\0', "", "where the chosen port is written");
}

int usageError(const std::string& name, const std::string& usage, const std::string& complaint) {
  std::cerr << name << ": " << complaint << "\n" << usage;
  return 2;
}

sigset_t blockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  // A blocked signal that arrives early stays pending, so a later sigwait still picks it up.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

void waitForStop(const sigset_t& stop) {
  int signal = 0;
  sigwait(&stop, &signal);
}

std::expected<void, std::string> announcePort(int port, const std::filesystem::path& portFile) {
  // endl flushes, so a parent reading through a pipe gets the number at once.
  std::cout << port << std::endl;
  if (portFile.empty()) {
    return {};
  }
  // Lies beside the target, so the rename stays within one directory: "port.txt" is first written
  // as "port.txt.partial".
  const std::filesystem::path partial = portFile.string() + ".partial";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is renamed.
  std::ofstream(partial) << port << "\n";
  std::error_code ec;
  std::filesystem::rename(partial, portFile, ec);
  if (ec) {
    std::ostringstream text;
    text << "cannot write " << portFile << ": " << ec.message();  // the path in quotes
    return std::unexpected(text.str());
  }
  return {};
}

}  // namespace tesselctl::testing
