// The console control handler and the making of temporary files on Windows;
// the list and its locking rules are in temporary_files_list.hpp.
#include <windows.h>

#include <openssl/rand.h>

#include <cerrno>
#include <thread>

#include "files.hpp"
#include "files_windows.hpp"
#include "system_text.hpp"
#include "temporary_files.hpp"
#include "temporary_files_list.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;
namespace {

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
  while (temporary_list::listLock.test_and_set(std::memory_order_acquire) && ::GetTickCount64() < giveUp) {
    ::Sleep(1);
  }
  for (temporary_list::Slot& slot : temporary_list::slots) {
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

}  // namespace

namespace temporary_list {

// The console handler runs on a thread of its own, so a thread that holds
// the list blocks nothing: the handler just waits for it.
void holdList() {
  while (listLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void releaseList() { listLock.clear(std::memory_order_release); }

// The target is a visible file: the name keeps the attributes it had.
void readyForRename(const fs::path& path) { unhide(path); }

}  // namespace temporary_list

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
    temporary_list::enterList();
    UniqueFd fd = createNewFile(name);
    const int error = errno;
    const int slot = fd.valid() ? temporary_list::list(name.native()) : -1;
    temporary_list::leaveList();
    if (fd.valid()) {
      return TemporaryFile(std::move(fd), name, slot);
    }
    if (error != EEXIST) {
      return std::unexpected(error);
    }
  }
  return std::unexpected(EEXIST);
}

}  // namespace tesselctl::files
