#include "terminal_text.hpp"

#include <windows.h>

namespace tesselctl::console {

// The C runtime's isatty calls the null device a terminal too; a console
// is what answers GetConsoleMode.
bool standardOutputIsTerminal() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

}  // namespace tesselctl::console
