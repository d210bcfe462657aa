// The interruption handler and the making of temporary files on POSIX
// systems; the list and its locking rules are in temporary_files_list.hpp.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "temporary_files.hpp"
#include "temporary_files_list.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;
namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

thread_local sigset_t maskBefore;

sigset_t interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterruptions) {
    sigaddset(&set, sig);
  }
  return set;
}

// How long the handler waits for a thread that holds the list. The holders
// only make or rename files, which takes moments; a rename that hangs in the
// kernel (a network file system gone away) must not keep the process alive.
constexpr long kHandlerWaitNs = 500'000'000;

long long monotonicNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

extern "C" void onInterruption(int sig) {
  // Another thread may be making or renaming a file; it holds the list only
  // for moments and cannot be interrupted meanwhile, so wait for it, but not
  // without end: the files are removed and the process ends in any case.
  const long long giveUp = monotonicNs() + kHandlerWaitNs;
  while (temporary_list::listLock.test_and_set(std::memory_order_acquire) && monotonicNs() < giveUp) {
    const struct timespec pause { 0, 100'000 };
    ::nanosleep(&pause, nullptr);
  }
  for (temporary_list::Slot& slot : temporary_list::slots) {
    if (slot.used.load(std::memory_order_acquire)) {
      ::unlink(slot.path);
    }
  }
  // End as the signal would have ended the process had it not been caught,
  // so the parent (a shell) sees the usual status.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

namespace temporary_list {

void holdList() {
  const sigset_t set = interruptions();
  ::pthread_sigmask(SIG_BLOCK, &set, &maskBefore);
  while (listLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void releaseList() {
  listLock.clear(std::memory_order_release);
  ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
}

void readyForRename(const fs::path&) {}

}  // namespace temporary_list

void removeTemporariesOnInterrupt() {
  // The signal mask survives execve, and every thread starts with its
  // creator's: a parent that blocks the interruptions (a launcher that takes
  // them with sigwait, a thread of a test harness) would leave them blocked
  // in every thread of ours, and an interruption pending for good. Unblocked
  // here, before any thread exists, so that the threads made later (libcurl's
  // resolver, gRPC's pool) take them too. Ignored ones stay ignored.
  const sigset_t set = interruptions();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = onInterruption;
  action.sa_mask = interruptions();
  for (int sig : kInterruptions) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(sig, &action, nullptr);
    }
  }
}

std::expected<TemporaryFile, int> TemporaryFile::create(const fs::path& dir, const std::string& stem) {
  std::string pattern = (dir / (stem + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  // Made and listed in one step: an interruption sees either no file or a
  // listed one.
  temporary_list::enterList();
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  const int error = errno;
  const int slot = fd.valid() ? temporary_list::list(name.data()) : -1;
  temporary_list::leaveList();
  if (!fd.valid()) {
    return std::unexpected(error);
  }
  return TemporaryFile(std::move(fd), fs::path(name.data()), slot);
}

}  // namespace tesselctl::files
