// The command line of a Windows process: one text that the started program
// splits into its arguments again.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tesselctl::auth {

// `arg` written so that the C runtime's splitting of a command line (and
// CommandLineToArgvW) gives it back as one argument, byte for byte: left as
// it is when it holds no blank, tab or double quote and is not empty, else
// in double quotes, with every double quote escaped by a backslash and the
// backslashes before a double quote (or the closing one) doubled.
std::string quoteWindowsArgument(std::string_view arg);

// The arguments quoted by quoteWindowsArgument and joined by single blanks.
std::string windowsCommandLine(std::initializer_list<std::string_view> args);

}  // namespace tesselctl::auth
