/*
 * Asks isatty whether standard output is a terminal; errors count as no.
 */
#include "terminal_text.hpp"

#include <unistd.h>

namespace tesselctl::console {

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tesselctl::console
