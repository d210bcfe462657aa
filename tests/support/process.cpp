#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tesselctl::testing {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

ProcessResult runProcess(const ProcessSpec& spec) {
  int inPipe[2], outPipe[2], errPipe[2];
  const bool oneTerminal = spec.streams == StandardStreams::OneTerminal;
  if (oneTerminal) {
    // The child's three streams are the terminal's end; ours is written
    // (the input) and read (what it shows) through two descriptors of it.
    // No standard error of its own: an empty pipe, closed at once.
    int controller = -1;
    int terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(controller, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    // Keys reach the child as a keyboard sends them, Enter as CR: input
    // written before the child sets the terminal's modes (Wine's console
    // reads it raw) would otherwise have had its CR turned into LF already.
    struct termios modes {};
    if (::tcgetattr(terminal, &modes) == 0) {
      modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
      ::tcsetattr(terminal, TCSANOW, &modes);
    }
    inPipe[0] = terminal;
    inPipe[1] = ::fcntl(controller, F_DUPFD_CLOEXEC, 0);
    outPipe[0] = controller;
    outPipe[1] = ::fcntl(terminal, F_DUPFD_CLOEXEC, 0);
    ::close(errPipe[1]);
    errPipe[1] = ::fcntl(terminal, F_DUPFD_CLOEXEC, 0);
  } else if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  } else if (spec.standardError == StandardError::Terminal) {
    // The terminal's end reads EIO once the child and its descendants have
    // closed theirs, which ends the reading below as a pipe's end of file would.
    if (::openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : spec.env) {
    envStrings.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  if (!spec.argv0.empty()) args[0] = spec.argv0;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string program = spec.argv.at(0);

  // A stalled reader: the pipe is filled up to the room the child is given.
  std::size_t filler = 0;
  if (spec.outputRoom) {
    constexpr int kPipeSize = 65536;
    if (::fcntl(outPipe[1], F_SETPIPE_SZ, kPipeSize) < kPipeSize || *spec.outputRoom > kPipeSize) {
      throw std::runtime_error("cannot size the output pipe");
    }
    filler = kPipeSize - *spec.outputRoom;
    const std::string fill(filler, '\0');
    if (::write(outPipe[1], fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) {
      throw std::runtime_error("cannot fill the output pipe");
    }
  }

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (oneTerminal) {
      // A session of its own, whose controlling terminal is the terminal.
      ::setsid();
      ::ioctl(inPipe[0], TIOCSCTTY, 0);
    } else {
      ::setpgid(0, 0);
    }
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) _exit(126);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : spec.blockedSignals) sigaddset(&blocked, sig);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  // Feed standard input from a thread so a child that never reads cannot block us.
  int inFd = inPipe[1];
  std::thread feeder([&spec, &inFd] {
    ::signal(SIGPIPE, SIG_IGN);
    size_t off = 0;
    while (off < spec.input.size()) {
      const ssize_t n = ::write(inFd, spec.input.data() + off, spec.input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (spec.closeStdin) {
      ::close(inFd);
      inFd = -1;
    }
  });

  std::thread watcher;
  if (spec.whileRunning) {
    watcher = std::thread([&spec, pid] { spec.whileRunning(pid); });
  }
  // A stalled reader reads standard output only once the child has ended.
  bool ended = false;
  int wstatus = 0;

  ProcessResult result;
  int outFd = outPipe[0], errFd = errPipe[0];
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    if (spec.outputRoom && !ended && ::waitpid(pid, &wstatus, WNOHANG) == pid) {
      ended = true;
    }
    const bool stalled = spec.outputRoom && !ended;
    pollfd fds[2] = {{stalled ? -1 : outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (stalled) {
      left = std::min(left, std::chrono::milliseconds(20));
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        closeFd(i == 0 ? outFd : errFd);
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  if (result.timedOut) {
    // the feeder may be stuck writing to a child that never read
    ::kill(-pid, SIGKILL);
  }
  feeder.join();
  if (watcher.joinable()) {
    watcher.join();
  }
  closeFd(outFd);
  closeFd(errFd);
  result.out.erase(0, std::min(filler, result.out.size()));
  if (!ended) {
    ::waitpid(pid, &wstatus, 0);
  }
  closeFd(inFd);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

std::map<std::string, std::string> isolatedEnv(const std::filesystem::path& home,
                                               const std::filesystem::path& certFile) {
  std::map<std::string, std::string> env;
  env["HOME"] = home.string();
  const char* path = std::getenv("PATH");
  env["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";
  env["TZ"] = "UTC";
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
  if (!certFile.empty()) env["SSL_CERT_FILE"] = certFile.string();
  return env;
}

std::filesystem::path tesselctlBinary() { return TESSELCTL_BINARY; }

}  // namespace tesselctl::testing
