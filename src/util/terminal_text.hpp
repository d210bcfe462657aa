// Text that came from outside the program (a peer's error description, an
// update server's locations and answers) as it may go to a terminal: raw
// escape sequences from there could rewrite what the terminal shows, and a
// line feed could add a line the program never wrote.
#pragma once

#include <string>
#include <string_view>

namespace tesselctl::console {

// Whether the text may span lines.
enum class Lines {
  Several,  // tab and line feed are kept (a fatal error's own lines)
  One,      // they are escaped as well (a location, a server's word)
};

// `text` with control characters and DEL shown as "\xNN" (lower-case
// hexadecimal), except tab and line feed when `lines` is Lines::Several.
// Everything else, UTF-8 included, is kept as it is.
std::string terminalText(std::string_view text, Lines lines);

}  // namespace tesselctl::console
