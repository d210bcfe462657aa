/*
 * Converts names, environment values and system error texts between UTF-8 and the UTF-16 of the
 * Windows API. The path, environment and error functions all go through the two converters, which
 * measure the result with a first call and fill it with a second. The only state shared between
 * calls is the process's environment block.
 */
#include <windows.h>

#include "system_text.hpp"
#include "system_text_windows.hpp"

namespace tesselctl::files {

std::wstring utf16FromUtf8(std::string_view text) {
  // The conversion call fails on a size of zero, so empty text is answered here.
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  // With an explicit size the count includes no terminating zero: the bytes C3 A9 give 1.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  }
  return out;
}

std::string utf8FromUtf16(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  }
  return out;
}

std::string systemErrorText(unsigned long error) {
  wchar_t* message = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = length > 0 ? utf8FromUtf16(std::wstring_view(message, length)) : std::string();
  ::LocalFree(message);
  // "Access is denied.\r\n" loses its last three characters here.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string pathText(const std::filesystem::path& path) { return utf8FromUtf16(path.native()); }

std::filesystem::path pathFromText(std::string_view text) { return std::filesystem::path(utf16FromUtf8(text)); }

std::optional<std::string> environmentText(const char* name) {
  // The process's own block, not the C runtime's copy in the ANSI code page,
  // which cannot hold every name.
  const std::wstring wideName = utf16FromUtf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero means unset or empty; the last error, cleared before the call, tells them apart.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    // On success n excludes the terminating zero. A value of 300 characters gives 301 first, then
    // 300 in the enlarged buffer; looping also covers a value that grows between calls.
    if (n < value.size()) {
      value.resize(n);
      return utf8FromUtf16(value);
    }
    value.resize(n);  // n counts the terminating zero here
  }
}

// The process's own block, which is where the libraries read.
void removeEnvironmentVariable(const char* name) { ::SetEnvironmentVariableW(utf16FromUtf8(name).c_str(), nullptr); }

}  // namespace tesselctl::files
