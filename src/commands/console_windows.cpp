#include "console_windows.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include "util/system_text.hpp"

namespace tesselctl::commands {
namespace {

// Closes a handle from the Windows API on every way out.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) {
      ::CloseHandle(handle_);
    }
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The console's own output code page while the program has set UTF-8; 0
// when there is none to put back. Read by the console handler's thread too.
std::atomic<UINT> codePageToRestore{0};

void restoreCodePage() {
  if (const UINT codePage = codePageToRestore.exchange(0); codePage != 0) {
    ::SetConsoleOutputCP(codePage);
  }
}

BOOL WINAPI restoreCodePageOnInterrupt(DWORD /*event*/) {
  restoreCodePage();
  return FALSE;  // the next handler (the one that ends the process) runs too
}

}  // namespace

ConsoleSession::ConsoleSession() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // No console (output to a file or a pipe only): nothing to set.
  const UINT previous = ::GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    codePageToRestore = previous;
  }
}

void ConsoleSession::restoreOnInterrupt() { ::SetConsoleCtrlHandler(restoreCodePageOnInterrupt, TRUE); }

ConsoleSession::~ConsoleSession() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::SetConsoleCtrlHandler(restoreCodePageOnInterrupt, FALSE);
  restoreCodePage();
}

bool startedFromDesktop() {
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  // The list is walked twice: our own entry names the parent, whose entry
  // may come before or after it.
  const auto find = [&](DWORD id, PROCESSENTRY32W& found) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      if (entry.th32ProcessID == id) {
        found = entry;
        return true;
      }
    }
    return false;
  };
  PROCESSENTRY32W self{};
  PROCESSENTRY32W parent{};
  if (!find(::GetCurrentProcessId(), self) || !find(self.th32ParentProcessID, parent)) {
    return false;
  }
  return ::CompareStringOrdinal(parent.szExeFile, -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
}

void refuseDesktopStart() {
  std::cerr << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n" << std::flush;
  std::this_thread::sleep_for(std::chrono::seconds(5));
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) {
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    arguments.push_back(files::utf8FromUtf16(words[i]));
  }
  ::LocalFree(words);
  return arguments;
}

}  // namespace tesselctl::commands
