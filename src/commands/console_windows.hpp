// The Windows console around one run of the program: how the program was
// started, its arguments as UTF-8, and the console's modes for the run.
#pragma once

#if defined(_WIN32)

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace tesselctl::commands {

// For the run's length: standard input, output and error in binary mode, so
// that the bytes written are the program's own (no carriage return is put
// before a line feed, as on other systems). Where standard output or error
// is a console, the text (UTF-8) is written to it as UTF-16 with
// WriteConsoleW, so the console shows it whatever its code page, which the
// program never changes: the console is shared with the shell and whatever
// runs after us. Such a console shows the program's colours (the review's,
// the progress line's) through virtual-terminal processing, which is turned
// on for the run; where the console cannot (before Windows 10) the escape
// sequences are left out instead of shown as characters. Pipes and files
// get the bytes as written. The consoles' modes are put back when the
// object goes.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Puts the modes back on Ctrl-C, Ctrl-Break or a closed console as well,
  // which end the process without unwinding. Call it after the handler that
  // ends the process (files::removeTemporariesOnInterrupt) is installed: the
  // one installed last runs first.
  void restoreOnInterrupt();
};

// Whether a console shows the program's colours: through virtual-terminal
// processing, which Windows 10 and later have; an older console would show
// the escape sequences as characters, so there they are left out.
enum class Colours { Shown, LeftOut };

// A stream buffer that writes UTF-8 text to the console `console` (a
// HANDLE) as UTF-16, as the session does for standard output and error:
// with Colours::LeftOut, without the escape sequences.
std::unique_ptr<std::streambuf> makeConsoleWriter(void* console, Colours colours);

// Whether the desktop shell started the process (a double click in the file
// manager): its parent process runs explorer.exe. A console program started
// so gets a console window of its own that closes as soon as it ends.
bool startedFromDesktop();

// Tells the user, on standard error, to run the program from cmd.exe, and
// waits five seconds so that the window stays long enough to be read.
void refuseDesktopStart();

// The process's arguments, the program's name first, as UTF-8, read from the
// UTF-16 command line: the argv that main receives holds only what the ANSI
// code page can.
std::vector<std::string> commandLineArguments();

}  // namespace tesselctl::commands

#endif
