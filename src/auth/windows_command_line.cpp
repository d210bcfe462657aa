#include "windows_command_line.hpp"

namespace tesselctl::auth {

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: there each one is
    // doubled and one more escapes the quote itself.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string windowsCommandLine(std::initializer_list<std::string_view> args) {
  std::string line;
  for (const auto arg : args) {
    if (!line.empty()) {
      line.push_back(' ');
    }
    line += quoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace tesselctl::auth
