/*
 * Starts a server with fork and exec, then polls every 5 ms until the port file appears, the child
 * ends or 30 seconds pass. A positive pid_ means there is a child still to be stopped and reaped;
 * both the failed start and stop() reset it to -1, so no process id is used after its child was
 * collected.
 */
#include "server_process.hpp"

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_text.hpp"

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

// The exit status once the child has ended, or nothing while it runs.
std::optional<int> exitStatus(pid_t pid) {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and -1 on an error; both count as no status
  // yet. A success reaps the child, so the status can be had only once. A child ended by SIGTERM
  // gives 128 + 15 = 143.
  if (::waitpid(pid, &status, WNOHANG) != pid) {
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ServerProcess::ServerProcess(const std::string& name, std::vector<std::string> args, const fs::path& workDir,
                             const fs::path& portFile)
    : stderr_(workDir / (name + "-stderr.txt")) {
  fs::create_directories(workDir);
  // A port file left by an earlier run would end the wait below at once, with the old port.
  fs::remove(portFile);
  // Built before the fork because push_back allocates, which the child must not do. The pointers
  // lead into `args`, which outlives the exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int out = ::open((workDir / (name + "-stdout.txt")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec: the test has threads.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. A changed parent id shows that
    // it died before, so the child leaves by itself.
    if (::getppid() != parent) _exit(125);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out);
  ::close(err);

  // Generous: servers may make keys before they listen, and tests run side by side.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(portFile)) {
      port_ = std::stoi(readText(portFile));
      return;
    }
    if (exitStatus(pid_)) {
      pid_ = -1;
      throw std::runtime_error("the test " + name + " did not start: " + errorOutput());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A constructor that throws gets no destructor call, so the child must be stopped here.
  stop();
  throw std::runtime_error("the test " + name + " did not start in time: " + errorOutput());
}

std::string ServerProcess::errorOutput() const { return readText(stderr_); }

int ServerProcess::stop() {
  if (pid_ <= 0) {
    return -1;
  }
  // Clearing pid_ first makes later calls, the destructor's included, return -1 without a signal.
  const pid_t pid = std::exchange(pid_, -1);
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto status = exitStatus(pid)) {
      return *status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 128 + SIGKILL;
}

}  // namespace tesselctl::testing
