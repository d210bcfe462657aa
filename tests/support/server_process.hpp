// A test server run as a child process: started with its arguments, waited
// for until it has written its port file, stopped at the end of the scope
// (or, should the test process die, with it).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tesselctl::testing {

class ServerProcess {
 public:
  // Runs `args` (args[0] the program) with standard output and error in
  // <workDir>/<name>-stdout.txt and -stderr.txt, and waits until `portFile`
  // exists. Throws std::runtime_error with the server's standard error when
  // it ends or has not listened after 30 seconds.
  ServerProcess(const std::string& name, std::vector<std::string> args, const std::filesystem::path& workDir,
                const std::filesystem::path& portFile);
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // What the server wrote to standard error.
  std::string errorOutput() const;
  // Sends SIGTERM and gives the exit status (128 + signal when killed,
  // after five seconds without an exit). Later calls give -1.
  int stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path stderr_;
};

}  // namespace tesselctl::testing
