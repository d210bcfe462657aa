// The Windows console writer of the console session (console_session.hpp),
// for the unit tests of what a console shows.
#pragma once

#include <memory>
#include <streambuf>

namespace tesselctl::commands {

// Whether a console shows the program's colours: through virtual-terminal
// processing; a console without it would show the escape sequences as
// characters, so there they are left out.
enum class Colours { Shown, LeftOut };

// A stream buffer that writes UTF-8 text to the console `console` (a
// HANDLE) as UTF-16, as the session does for standard output and error:
// with Colours::LeftOut, without the escape sequences.
std::unique_ptr<std::streambuf> makeConsoleWriter(void* console, Colours colours);

}  // namespace tesselctl::commands
