// The browser's command line: what windowsCommandLine writes, Windows' own
// splitting gives back argument for argument.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "auth/windows_command_line.hpp"
#include "util/system_text_windows.hpp"

namespace {

// Splits with the system's own parser and converts each word back to UTF-8, so the result compares
// directly with the arguments that went in.
std::vector<std::string> split(const std::string& commandLine) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(tesselctl::files::utf16FromUtf8(commandLine).c_str(), &count);
  std::vector<std::string> out;
  // The words are copied out before LocalFree releases the block they live in.
  for (int i = 0; i < count; ++i) {
    out.push_back(tesselctl::files::utf8FromUtf16(words[i]));
  }
  ::LocalFree(words);
  return out;
}

TEST(WindowsCommandLine, WindowsSplitsItBackIntoTheSameArguments) {
  // Windows reads the first word by simpler rules, where a backslash does not escape a quote, so
  // the hard arguments come after a plain program name.
  const std::vector<std::vector<std::string>> cases = {
      {"rundll32", "url.dll,FileProtocolHandler", "https://login.example/auth?a=1&b=x+y#f"},
      {"rundll32", "url.dll,FileProtocolHandler", "https://h/a b\"c\\\\\"d\\"},
      {"rundll32", "", "tab\there", "trailing\\\\", "\\\"", "\xc3\xb6\xe6\x97\xa5"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& arg : args) {
      line += (line.empty() ? "" : " ") + tesselctl::auth::quoteWindowsArgument(arg);
    }
    EXPECT_EQ(split(line), args) << line;
  }
  // The space in "u v" must not split it: three words come back, not four.
  EXPECT_EQ(split(tesselctl::auth::windowsCommandLine({"rundll32", "url.dll,FileProtocolHandler", "u v"})),
            (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", "u v"}));
}

}  // namespace
