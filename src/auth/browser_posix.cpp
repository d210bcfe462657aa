#include "browser.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/files.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tesselctl::auth {
namespace {

using files::UniqueFd;

// The login ends with the failure and stops its server, so the text names
// what to fix rather than the URL to open by hand.
constexpr const char* kMend =
    "set BROWSER to the command of your web browser, or log in without one here with --use-device-code";

struct BrowserCommand {
  std::string program;
  bool fromBrowserVariable = false;
};

BrowserCommand browserCommand() {
  const char* browser = std::getenv("BROWSER");
  if (browser != nullptr && *browser != '\0') {
    return {browser, true};
  }
  return {"xdg-open", false};
}

std::string failure(const BrowserCommand& command, std::string_view step, int error) {
  std::string text = "could not start \"" + command.program + "\"";
  if (command.fromBrowserVariable) {
    text += " named by BROWSER";
  }
  text += ": ";
  text += step;
  text += files::errnoText(error);
  text += "; ";
  text += kMend;
  return text;
}

// The file that execvp would run for `program`: a name without "/" is looked
// up in PATH. The error is the errno that execvp would give.
std::expected<std::string, int> resolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return program;
  }
  const char* pathVariable = std::getenv("PATH");
  const std::string path = pathVariable != nullptr ? pathVariable : "/bin:/usr/bin";
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
      error = EACCES;
    }
    if (end == std::string::npos) {
      return std::unexpected(error);
    }
    start = end + 1;
  }
}

// A descriptor above 0, 1 and 2, so that the dup2 calls onto those in the
// child cannot overwrite it (a parent started with them closed hands them out).
UniqueFd aboveStandardStreams(UniqueFd fd) {
  if (fd.get() > 2) {
    return fd;
  }
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  return moved;
}

// Closes every descriptor above `lowest` except `kept`. Async-signal-safe.
void closeAllAbove(int lowest, int kept, int limit) {
#ifdef __linux__
  const bool belowClosed =
      kept <= lowest + 1 || ::close_range(static_cast<unsigned>(lowest) + 1, static_cast<unsigned>(kept) - 1, 0) == 0;
  if (belowClosed && ::close_range(static_cast<unsigned>(kept) + 1, ~0u, 0) == 0) {
    return;
  }
#endif
  for (int fd = lowest + 1; fd < limit; ++fd) {
    if (fd != kept) {
      ::close(fd);
    }
  }
}

// xdg-open without a display could only start a text browser, which has no
// terminal here (its standard streams are the null device): the login
// would wait for an answer that cannot come.
bool hasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

std::expected<void, std::string> openURL(std::string_view url) {
  const BrowserCommand command = browserCommand();
  if (!command.fromBrowserVariable && !hasDisplay()) {
    return std::unexpected("could not start \"" + command.program +
                           "\": there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set); " + kMend);
  }
  auto resolved = resolveProgram(command.program);
  if (!resolved) {
    return std::unexpected(failure(command, "", resolved.error()));
  }

  // Everything the children need is made here: between fork and exec only
  // async-signal-safe calls are allowed, since other threads of this process
  // may hold locks (of malloc, say) that the children would wait for forever.
  const std::string urlText(url);
  std::vector<char*> argv = {const_cast<char*>(command.program.c_str()), const_cast<char*>(urlText.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  rlimit files{};
  const int descriptorLimit =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536
          ? static_cast<int>(files.rlim_cur)
          : 65536;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;

  UniqueFd devNull = aboveStandardStreams(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!devNull.valid()) {
    return std::unexpected(failure(command, "open /dev/null: ", errno));
  }
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (CLOEXEC), so end of file without data means it runs.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return std::unexpected(failure(command, "pipe: ", errno));
  }
  UniqueFd reportRead = aboveStandardStreams(UniqueFd(ends[0]));
  UniqueFd reportWrite = aboveStandardStreams(UniqueFd(ends[1]));
  if (!reportRead.valid() || !reportWrite.valid()) {
    return std::unexpected(failure(command, "pipe: ", errno));
  }

  // Two forks: the middle child exits at once and is reaped below, so the
  // browser becomes a child of init (or of a subreaper) and never our zombie.
  const pid_t middle = ::fork();
  if (middle < 0) {
    return std::unexpected(failure(command, "fork: ", errno));
  }
  if (middle == 0) {
    const int writeFd = reportWrite.get();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int error = errno;
        (void)!::write(writeFd, &error, sizeof error);
      }
      ::_exit(grandchild < 0 ? 127 : 0);
    }
    // Signal masks and ignored signals survive exec; the browser should start
    // with neither from us.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) {
        ::sigaction(sig, &defaultAction, nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    ::dup2(devNull.get(), STDIN_FILENO);
    ::dup2(devNull.get(), STDOUT_FILENO);
    ::dup2(devNull.get(), STDERR_FILENO);
    // Every other descriptor goes now, not at exec: after a failed exec the
    // caller learns of it before this process has exited, and must not find
    // a socket of its own (the login's listener) still held open here.
    closeAllAbove(STDERR_FILENO, writeFd, descriptorLimit);
    ::execve(resolved->c_str(), argv.data(), envp.data());
    const int error = errno;
    (void)!::write(writeFd, &error, sizeof error);
    ::_exit(127);
  }

  reportWrite.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof execError)) {
    return std::unexpected(failure(command, "", execError));
  }
  return {};
}

}  // namespace tesselctl::auth
