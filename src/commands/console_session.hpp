// The console around one run of the program: how the program was started,
// its arguments as UTF-8, and the console's settings for the run. On POSIX
// systems the terminal needs nothing of the program and the arguments are
// main's (console_session_posix.cpp); Windows needs all of it
// (console_session_windows.cpp).
#pragma once

#include <string>
#include <vector>

namespace tesselctl::commands {

// For the run's length, on Windows: standard input, output and error in
// binary mode, so that the bytes written are the program's own (no carriage
// return is put before a line feed, as on other systems). Where standard
// output or error is a console, the text (UTF-8) is written to it as UTF-16
// with WriteConsoleW, so the console shows it whatever its code page, which
// the program never changes: the console is shared with the shell and
// whatever runs after us. Such a console shows the program's colours (the
// review's, the progress line's) through virtual-terminal processing, which
// is turned on for the run; where the console cannot (the legacy console of
// Windows 10) the escape sequences are left out instead of shown as
// characters. Pipes and files get the bytes as written. The consoles' modes
// are put back when the object goes.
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

  // The process's arguments, the program's name first, as UTF-8: main's
  // `argv`; on Windows read from the UTF-16 command line instead, since the
  // argv that main receives holds only what the ANSI code page can.
  std::vector<std::string> arguments(int argc, char** argv) const;

  // Whether the desktop shell started the process (a double click in the
  // file manager; Windows only): its parent process runs explorer.exe. A
  // console program started so gets a console window of its own that closes
  // as soon as it ends.
  bool startedFromDesktop() const;

  // Tells the user, on standard error, to run the program from cmd.exe, and
  // waits five seconds so that the window stays long enough to be read.
  void refuseDesktopStart() const;
};

}  // namespace tesselctl::commands
