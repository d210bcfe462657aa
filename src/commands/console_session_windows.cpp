#include "console_session.hpp"
#include "console_windows.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include "escape_filter.hpp"
#include "util/system_text_windows.hpp"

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

// The modes of the consoles behind standard output and error at start, to
// be put back at the end. Read by the console handler's thread too, which
// may run at any moment: plain atomics, no lock.
struct SavedMode {
  std::atomic<HANDLE> console{nullptr};
  std::atomic<DWORD> mode{0};
};
SavedMode savedModes[2];

void restoreModes() {
  for (SavedMode& saved : savedModes) {
    if (const HANDLE console = saved.console.exchange(nullptr); console != nullptr) {
      ::SetConsoleMode(console, saved.mode.load());
    }
  }
}

BOOL WINAPI restoreModesOnInterrupt(DWORD /*event*/) {
  restoreModes();
  return FALSE;  // the next handler (the one that ends the process) runs too
}

// The console behind a standard stream, or none when the stream goes to a
// file, a pipe or the NUL device (which has no console mode).
HANDLE consoleOf(DWORD stream, DWORD& mode) {
  const HANDLE handle = ::GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

// Turns virtual-terminal processing on for `console`, whose mode is `mode`.
Colours showColours(HANDLE console, DWORD mode) {
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
      ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return Colours::Shown;
  }
  return Colours::LeftOut;
}

// Writes the UTF-8 text of a stream to a console as UTF-16. A sequence cut
// by the buffer's end waits for its remaining bytes; invalid bytes show as
// U+FFFD.
class ConsoleWriter : public std::streambuf {
 public:
  ConsoleWriter(HANDLE console, Colours colours) : console_(console), colours_(colours) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  ~ConsoleWriter() override { drain(Ending::final); }
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!drain(Ending::mayContinue)) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain(Ending::mayContinue) ? 0 : -1; }

 private:
  enum class Ending { mayContinue, final };

  bool drain(Ending ending) {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t ready = ending == Ending::final ? pending.size() : files::completeUtf8Length(pending);
    // A buffer that holds nothing but an unfinished sequence cannot wait.
    const std::size_t now = ready == 0 && pending.size() == sizeof buffer_ ? pending.size() : ready;
    const std::string_view text = pending.substr(0, now);
    const std::wstring wide =
        files::utf16FromUtf8(colours_ == Colours::Shown ? std::string(text) : withoutEscapes_(text));
    bool ok = true;
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
      if (!::WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) || written == 0) {
        ok = false;
        break;
      }
      done += written;
    }
    const std::size_t left = pending.size() - now;
    std::memmove(buffer_, pbase() + now, left);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(left));
    return ok;
  }

  HANDLE console_;
  Colours colours_;
  EscapeSequenceFilter withoutEscapes_;
  char buffer_[4096];
};

std::unique_ptr<std::streambuf> outWriter;
std::unique_ptr<std::streambuf> errWriter;
std::streambuf* outBefore = nullptr;
std::streambuf* errBefore = nullptr;

}  // namespace

ConsoleSession::ConsoleSession() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // Both modes are saved before either changes (the two streams are often
  // one console), so that every way out puts back what was there.
  DWORD outMode = 0;
  DWORD errMode = 0;
  const HANDLE outConsole = consoleOf(STD_OUTPUT_HANDLE, outMode);
  const HANDLE errConsole = consoleOf(STD_ERROR_HANDLE, errMode);
  savedModes[0].mode = outMode;
  savedModes[0].console = outConsole;
  savedModes[1].mode = errMode;
  savedModes[1].console = errConsole;
  if (outConsole != nullptr) {
    outWriter = makeConsoleWriter(outConsole, showColours(outConsole, outMode));
    outBefore = std::cout.rdbuf(outWriter.get());
  }
  if (errConsole != nullptr) {
    errWriter = makeConsoleWriter(errConsole, showColours(errConsole, errMode));
    errBefore = std::cerr.rdbuf(errWriter.get());
  }
}

std::unique_ptr<std::streambuf> makeConsoleWriter(void* console, Colours colours) {
  return std::make_unique<ConsoleWriter>(static_cast<HANDLE>(console), colours);
}

void ConsoleSession::restoreOnInterrupt() { ::SetConsoleCtrlHandler(restoreModesOnInterrupt, TRUE); }

ConsoleSession::~ConsoleSession() {
  std::cout.flush();
  std::cerr.flush();
  if (outWriter) {
    std::cout.rdbuf(outBefore);
    outWriter.reset();
  }
  if (errWriter) {
    std::cerr.rdbuf(errBefore);
    errWriter.reset();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::SetConsoleCtrlHandler(restoreModesOnInterrupt, FALSE);
  restoreModes();
}

bool ConsoleSession::startedFromDesktop() const {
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

void ConsoleSession::refuseDesktopStart() const {
  std::cerr << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n" << std::flush;
  std::this_thread::sleep_for(std::chrono::seconds(5));
}

std::vector<std::string> ConsoleSession::arguments(int /*argc*/, char** /*argv*/) const {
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
