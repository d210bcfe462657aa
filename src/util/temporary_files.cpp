#include "temporary_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <openssl/rand.h>

#include "files_windows.hpp"
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#endif

#include "files.hpp"
#include "system_text.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;
namespace {

// The list the handler removes files from. Plain memory with atomic flags: the
// handler may read it but take no lock of the C++ library. A path too long
// for a slot, or a file made while every slot is in use, is not listed; it
// is still removed on every ordinary way out.
constexpr int kSlots = 64;
constexpr std::size_t kSlotPath = 4096;
struct Slot {
  std::atomic<bool> used{false};
  fs::path::value_type path[kSlotPath]{};  // wide characters on Windows
};
// Constant-initialised: the table lies in zero pages that nothing touches
// before a file is listed, where a dynamic initialiser would write every one
// of its pages at start, whatever the command.
constinit Slot slots[kSlots];

// Held while a file is made and listed, while one is renamed, during an
// InterruptionDeferred, and by the handler from the moment it runs until the
// process ends.
std::atomic_flag listLock = ATOMIC_FLAG_INIT;
thread_local int heldHere = 0;

#if defined(_WIN32)

// Windows runs the console handler on a thread of its own, so a thread that
// holds the list blocks nothing: the handler just waits for it.
struct Mask {};
thread_local Mask maskBefore;

void holdList(Mask*) {
  while (listLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void releaseList(const Mask*) { listLock.clear(std::memory_order_release); }

// How long the console handler waits for a thread that holds the list. The
// holders only make, rename or replace files (a replace waits at most
// kReplacePatience for a file held open elsewhere) and never write output,
// which a blocked pipe could hold up for good; the system ends the process 5
// seconds after a closed console's event whatever the handler does.
constexpr ULONGLONG kHandlerWaitMs = 3000;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Another thread may be making or renaming a file, or be inside an
  // InterruptionDeferred; wait for it, but not without end: the files are
  // removed and the process ends in any case.
  const ULONGLONG giveUp = ::GetTickCount64() + kHandlerWaitMs;
  while (listLock.test_and_set(std::memory_order_acquire) && ::GetTickCount64() < giveUp) {
    ::Sleep(1);
  }
  for (Slot& slot : slots) {
    if (slot.used.load(std::memory_order_acquire)) {
      ::DeleteFileW(slot.path);
    }
  }
  // End the way an unhandled Ctrl-C ends a console program, so the parent
  // sees the usual status.
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// Six characters of [A-Za-z0-9], as mkstemp would use.
std::string randomSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return {};
  }
  std::string suffix;
  for (const unsigned char b : bytes) {
    suffix += kLetters[b % (sizeof kLetters - 1)];
  }
  return suffix;
}

#else

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// A thread holds the list only with the interruptions blocked, so the
// handler never waits for the thread it runs on.
using Mask = sigset_t;
thread_local Mask maskBefore;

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

#endif

// Re-entrant within a thread, so that a rename inside an
// InterruptionDeferred does not wait for itself.
void enter(Mask* previous) {
  if (heldHere++ == 0) {
    holdList(previous);
  }
}

void leave(const Mask* previous) {
  if (--heldHere == 0) {
    releaseList(previous);
  }
}

int list(const fs::path::string_type& path) {
  if (path.size() >= kSlotPath) {
    return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!slots[i].used.load(std::memory_order_relaxed)) {
      std::memcpy(slots[i].path, path.c_str(), (path.size() + 1) * sizeof(fs::path::value_type));
      slots[i].used.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

}  // namespace

#if defined(_WIN32)

void interruptLikeCtrlC() {
  onConsoleEvent(CTRL_C_EVENT);
  // onConsoleEvent has ended the process.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

void removeTemporariesOnInterrupt() {
  // Ctrl-C stays ignored where the process was started to ignore it: the
  // system then calls no handler for it.
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

#else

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

#endif

InterruptionDeferred::InterruptionDeferred() { enter(&maskBefore); }

InterruptionDeferred::~InterruptionDeferred() { leave(&maskBefore); }

#if defined(_WIN32)

std::expected<TemporaryFile, int> TemporaryFile::create(const fs::path& dir, const std::string& stem) {
  // As mkstemp does it: another name while the chosen one exists.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = randomSuffix();
    if (suffix.empty()) {
      return std::unexpected(EIO);
    }
    const fs::path name = dir / pathFromText(stem + suffix);
    // Made and listed in one step: an interruption sees either no file or a
    // listed one.
    enter(&maskBefore);
    UniqueFd fd = createNewFile(name);
    const int error = errno;
    const int slot = fd.valid() ? list(name.native()) : -1;
    leave(&maskBefore);
    if (fd.valid()) {
      return TemporaryFile(std::move(fd), name, slot);
    }
    if (error != EEXIST) {
      return std::unexpected(error);
    }
  }
  return std::unexpected(EEXIST);
}

#else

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

#endif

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
    (void)removeFile(path_);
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

std::expected<void, int> TemporaryFile::renameTo(const fs::path& target, std::chrono::milliseconds patience) {
#if defined(_WIN32)
  // The target is a visible file: the name keeps the attributes it had.
  unhide(path_);
#endif
  enter(&maskBefore);
  const auto renamed = replaceFile(path_, target, patience);
  if (renamed) {
    path_.clear();
    forget();
  }
  leave(&maskBefore);
  return renamed;
}

}  // namespace tesselctl::files
