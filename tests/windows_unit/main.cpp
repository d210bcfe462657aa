// The unit tests of the Windows code. Started as
//   windows_unit_tests --hold FILE MILLISECONDS
// the program is instead the other process of the file tests: it opens FILE
// as an editor or a virus scanner would (no delete sharing), makes FILE.held
// to say so, keeps it open for the time given and ends. Started as
//   windows_unit_tests --interrupt-while-deferred DIRECTORY
// it makes a temporary file in DIRECTORY, enters a deferred section that
// never ends (as a write to a blocked pipe would not) and is interrupted as
// by Ctrl-C. Copied to a file named explorer.exe and started as
//   explorer.exe --start PROGRAM [ARGUMENTS...]
// it is the desktop's shell starting PROGRAM: it runs it with its own
// standard streams, waits for it and ends with its exit code. Started on a
// console (a terminal under Wine) as
//   windows_unit_tests --console-probe REPORT PROGRAM [ARGUMENTS...]
// it runs PROGRAM on that console and writes to REPORT (UTF-8) what the
// console shows of it: the program's exit code, the console's output and
// error modes before, during (every mode seen, taken together) and after,
// and each line PROGRAM wrote with the colour attributes of its first
// character.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "util/system_text_windows.hpp"
#include "util/temporary_files.hpp"

namespace {

int hold(const wchar_t* file, const wchar_t* milliseconds) {
  const HANDLE handle =
      ::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return 2;
  }
  const std::wstring marker = std::wstring(file) + L".held";
  const HANDLE held = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (held != INVALID_HANDLE_VALUE) {
    ::CloseHandle(held);
  }
  ::Sleep(static_cast<DWORD>(std::wcstoul(milliseconds, nullptr, 10)));
  ::CloseHandle(handle);
  return 0;
}

int interruptWhileDeferred(const wchar_t* dir) {
  auto file = tesselctl::files::TemporaryFile::create(dir, ".interrupted.tmp-");
  if (!file) {
    return 2;
  }
  const tesselctl::files::InterruptionDeferred deferred;
  std::thread([] {
    ::Sleep(100);
    tesselctl::files::interruptLikeCtrlC();
  }).detach();
  ::Sleep(INFINITE);
  return 3;
}

std::wstring quotedCommandLine(int argc, wchar_t** argv, int first) {
  std::wstring commandLine;
  for (int i = first; i < argc; ++i) {
    commandLine += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  }
  return commandLine;
}

int start(int argc, wchar_t** argv) {
  std::wstring commandLine = quotedCommandLine(argc, argv, 2);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    return 2;
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 2;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

int consoleProbe(int argc, wchar_t** argv) {
  const std::unique_ptr<FILE, int (*)(FILE*)> report(::_wfopen(argv[2], L"wb"), &std::fclose);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD outBefore = 0;
  DWORD errBefore = 0;
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!report || !::GetConsoleMode(out, &outBefore) || !::GetConsoleMode(err, &errBefore) ||
      !::GetConsoleScreenBufferInfo(out, &before)) {
    return 2;
  }
  std::wstring commandLine = quotedCommandLine(argc, argv, 3);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(argv[3], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    return 2;
  }
  // The modes the program sets for its run: every mode seen while it runs,
  // taken together.
  DWORD outDuring = 0;
  DWORD errDuring = 0;
  while (::WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) outDuring |= mode;
    if (::GetConsoleMode(err, &mode)) errDuring |= mode;
  }
  DWORD code = 2;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);

  DWORD outAfter = 0;
  DWORD errAfter = 0;
  CONSOLE_SCREEN_BUFFER_INFO after{};
  ::GetConsoleMode(out, &outAfter);
  ::GetConsoleMode(err, &errAfter);
  ::GetConsoleScreenBufferInfo(out, &after);
  std::fprintf(report.get(), "exit %lu\nmodes before %lx %lx\nmodes during %lx %lx\nmodes after %lx %lx\n", code,
               outBefore, errBefore, outDuring, errDuring, outAfter, errAfter);
  const SHORT width = after.dwSize.X;
  for (SHORT row = before.dwCursorPosition.Y; row < after.dwCursorPosition.Y; ++row) {
    std::wstring text(static_cast<std::size_t>(width), L' ');
    DWORD read = 0;
    WORD attribute = 0;
    DWORD attributes = 0;
    ::ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(width), COORD{0, row}, &read);
    ::ReadConsoleOutputAttribute(out, &attribute, 1, COORD{0, row}, &attributes);
    text.resize(read);
    while (!text.empty() && text.back() == L' ') {
      text.pop_back();
    }
    std::fprintf(report.get(), "%04x %s\n", attribute, tesselctl::files::utf8FromUtf16(text).c_str());
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--hold") {
    return hold(argv[2], argv[3]);
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"--start") {
    return start(argc, argv);
  }
  if (argc >= 4 && std::wstring(argv[1]) == L"--console-probe") {
    return consoleProbe(argc, argv);
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--interrupt-while-deferred") {
    return interruptWhileDeferred(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
