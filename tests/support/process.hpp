// Runs a program as a real process, the way a user's shell would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesselctl::testing {

// Where the child's standard error goes: a pipe, or a pseudo-terminal, as
// when a user runs the program in a terminal window.
enum class StandardError { Pipe, Terminal };

// Where the child's standard streams go: pipes (standard error as
// `standardError` says), or all three to one pseudo-terminal that is the
// child's controlling terminal, as for a program started in a terminal
// window: the input is typed into it, ProcessResult::out holds what it
// shows and err stays empty.
enum class StandardStreams { Pipes, OneTerminal };

struct ProcessSpec {
  std::vector<std::string> argv;                      // argv[0] is the program path
  std::filesystem::path cwd;                          // empty: the test's own
  std::map<std::string, std::string> env;             // the whole environment of the child
  std::string input;                                  // written to standard input, which then closes
  bool closeStdin = true;                             // false: standard input stays open (never reaches end)
  std::chrono::seconds timeout{60};                   // the child is killed after this
  std::string argv0;                                  // when set, the name the child sees as argv[0]
  StandardError standardError = StandardError::Pipe;  // ProcessResult::err holds what it received
  StandardStreams streams = StandardStreams::Pipes;
  // Runs on a thread of its own once the child has started, with its process
  // id, e.g. to send it a signal; runProcess waits for it before returning.
  std::function<void(int pid)> whileRunning;
  // When set, standard output is a pipe with room for only this many bytes
  // that nobody reads until the child has ended: a write beyond them
  // blocks, as output to a stalled reader does, for good. ProcessResult::out
  // holds what fitted (and what was written while ending).
  std::optional<std::size_t> outputRoom;
  // Signals blocked in the child when it starts, as a parent that takes them
  // with sigwait leaves them (the mask survives exec).
  std::vector<int> blockedSignals;
};

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
  bool timedOut = false;
};

ProcessResult runProcess(const ProcessSpec& spec);

// An environment for the program under test: HOME set to `home`, PATH and the
// locale kept, SSL_CERT_FILE set when `certFile` is not empty; nothing else
// from the test's own environment.
std::map<std::string, std::string> isolatedEnv(const std::filesystem::path& home,
                                               const std::filesystem::path& certFile = {});

// The program under test (build/tesselctl).
std::filesystem::path tesselctlBinary();

}  // namespace tesselctl::testing
