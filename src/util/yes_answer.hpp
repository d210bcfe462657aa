// The one rule for the program's yes/no questions.
#pragma once

#include <istream>

namespace tesselctl::console {

// Reads one line from `in`. Only a whole line counts: the end of input before
// a line feed, or no input at all, declines. A carriage return before the
// line feed belongs to the line end (consoles and files with CR LF), not to
// the answer. True when the rest, lower-cased, is exactly "y" or "yes".
bool readYesAnswer(std::istream& in);

}  // namespace tesselctl::console
