#include "browser.hpp"

#include <windows.h>

#include "util/system_text_windows.hpp"
#include "windows_command_line.hpp"

namespace tesselctl::auth {
namespace {

std::string windowsErrorText(DWORD error) {
  const std::string text = files::systemErrorText(error);
  return text.empty() ? "Windows error " + std::to_string(error) : text;
}

// rundll32.exe of the system directory, named in full: a bare "rundll32"
// would be looked for in the current directory (the user's project) first.
std::wstring systemRundll32() {
  std::wstring dir(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
    if (n == 0) {
      return {};
    }
    if (n < dir.size()) {
      dir.resize(n);
      return dir + L"\\rundll32.exe";
    }
    dir.resize(n);
  }
}

}  // namespace

std::expected<void, std::string> openURL(std::string_view url) {
  // The login ends with this error and stops its server, so the URL would be
  // of no use by hand: the text names what keeps the browser from starting.
  const std::wstring program = systemRundll32();
  if (program.empty()) {
    return std::unexpected("could not find the Windows system directory: " + windowsErrorText(::GetLastError()) +
                           "; its rundll32.exe starts the web browser, or log in without one with --use-device-code");
  }
  // rundll32 hands the rest of its command line to FileProtocolHandler; the
  // URL is quoted as one argument where it needs it (a blank, a quote).
  std::wstring commandLine = files::utf16FromUtf8(windowsCommandLine({"rundll32", "url.dll,FileProtocolHandler", url}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handle of ours is inherited (the login's listener among them), no
  // console window appears, and nothing waits for the browser.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    return std::unexpected(
        "could not start \"" + files::utf8FromUtf16(program) + "\": " + windowsErrorText(::GetLastError()) +
        "; allow it to run: it starts the web browser, or log in without one with --use-device-code");
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace tesselctl::auth
