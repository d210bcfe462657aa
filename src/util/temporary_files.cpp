#include "temporary_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace tesselctl::files {
namespace fs = std::filesystem;
namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// The list the handler removes files from. Plain memory with atomic flags: the
// handler may read it but take no lock of the C++ library. A path too long
// for a slot, or a file made while every slot is in use, is not listed; it
// is still removed on every ordinary way out.
constexpr int kSlots = 64;
constexpr std::size_t kSlotPath = 4096;
struct Slot {
  std::atomic<bool> used{false};
  char path[kSlotPath];
};
Slot slots[kSlots];

// Held while a file is made and listed, while one is renamed, during an
// InterruptionDeferred, and by the handler from the moment it runs until the
// process ends. A thread holds it only with the interruptions blocked, so
// the handler never waits for the thread it runs on.
std::atomic_flag listLock = ATOMIC_FLAG_INIT;
thread_local int heldHere = 0;
thread_local sigset_t maskBefore;

sigset_t interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterruptions) {
    sigaddset(&set, sig);
  }
  return set;
}

void holdList(sigset_t* previous) {
  const sigset_t set = interruptions();
  ::pthread_sigmask(SIG_BLOCK, &set, previous);
  while (listLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void releaseList(const sigset_t* previous) {
  listLock.clear(std::memory_order_release);
  ::pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

// Re-entrant within a thread, so that a rename inside an
// InterruptionDeferred does not wait for itself.
void enter(sigset_t* previous) {
  if (heldHere++ == 0) {
    holdList(previous);
  }
}

void leave(const sigset_t* previous) {
  if (--heldHere == 0) {
    releaseList(previous);
  }
}

extern "C" void onInterruption(int sig) {
  // Another thread may be making or renaming a file; it holds the list only
  // for moments and cannot be interrupted meanwhile, so wait for it.
  while (listLock.test_and_set(std::memory_order_acquire)) {
    const struct timespec pause {0, 100'000};
    ::nanosleep(&pause, nullptr);
  }
  for (Slot& slot : slots) {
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

int list(const std::string& path) {
  if (path.size() >= kSlotPath) {
    return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!slots[i].used.load(std::memory_order_relaxed)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].used.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

}  // namespace

void removeTemporariesOnInterrupt() {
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

InterruptionDeferred::InterruptionDeferred() { enter(&maskBefore); }

InterruptionDeferred::~InterruptionDeferred() { leave(&maskBefore); }

std::expected<TemporaryFile, int> TemporaryFile::create(const fs::path& dir, const std::string& stem) {
  std::string pattern = (dir / (stem + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  // Made and listed in one step: an interruption sees either no file or a
  // listed one.
  enter(&maskBefore);
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  const int error = errno;
  const int slot = fd.valid() ? list(name.data()) : -1;
  leave(&maskBefore);
  if (!fd.valid()) {
    return std::unexpected(error);
  }
  return TemporaryFile(std::move(fd), fs::path(name.data()), slot);
}

TemporaryFile::TemporaryFile(UniqueFd fd, fs::path path, int slot)
    : fd_(std::move(fd)), path_(std::move(path)), slot_(slot) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), slot_(other.slot_) {
  other.path_.clear();
  other.slot_ = -1;
}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
  forget();
}

void TemporaryFile::forget() {
  if (slot_ >= 0) {
    slots[slot_].used.store(false, std::memory_order_release);
    slot_ = -1;
  }
}

std::expected<void, int> TemporaryFile::close() {
  if (::close(fd_.release()) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> TemporaryFile::renameTo(const fs::path& target) {
  enter(&maskBefore);
  const bool renamed = ::rename(path_.c_str(), target.c_str()) == 0;
  const int error = errno;
  if (renamed) {
    path_.clear();
    forget();
  }
  leave(&maskBefore);
  if (!renamed) {
    return std::unexpected(error);
  }
  return {};
}

}  // namespace tesselctl::files
