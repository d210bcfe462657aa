// Text that came from outside the program (a file the registry sends, a
// peer's error description, an update server's locations and answers) as it
// may go to a terminal: raw escape sequences from there could rewrite what
// the terminal shows, a carriage return or a bidirectional override could
// hide or reorder what is shown, and a line feed could add a line the
// program never wrote.
#pragma once

#include <string>
#include <string_view>

namespace tesselctl::console {

// Whether the text may span lines.
enum class Lines {
  Several,   // tab and line feed are kept (a fatal error's own lines)
  One,       // they are escaped as well (a location, a server's word)
  FileText,  // a file's text: tab and line feed kept, and a carriage return
             // right before a line feed or at the end (a line of a file
             // with Windows line ends), which hides nothing
};

// `text` with its control characters shown as escapes: a C0 control (but
// what `lines` keeps) and DEL as "\xNN", a C1 control (U+0080-U+009F) and
// the invisible format controls (U+200B-U+200F, U+202A-U+202E,
// U+2066-U+2069) as "\uNNNN", a byte 0x80-0x9F outside a UTF-8 sequence
// (a C1 control to a terminal that reads 8-bit controls) as "\xNN"; the hex
// digits are lower case. Everything else, UTF-8 included, is kept as it is,
// so a text without such characters comes back unchanged.
std::string terminalText(std::string_view text, Lines lines);

// terminalText appended to `out`.
void appendTerminalText(std::string& out, std::string_view text, Lines lines);

// A server's message (the registry's, the identity provider's) as part of
// a text of the program's: terminalText with Lines::Several, every line after
// the first indented by two blanks, so no line of it can pass for one of the
// program's own.
std::string serverMessage(std::string_view text);

// Whether `text` holds a character that terminalText escapes when it keeps
// the most (Lines::FileText), tab aside: any C0 control but tab (line feed
// and carriage return too), DEL, a C1 or format control, a byte 0x80-0x9F
// outside a UTF-8 sequence.
bool holdsControlCharacter(std::string_view text);

// Whether standard output is a terminal (on Windows: a console) rather than
// a pipe, a file or the null device.
bool standardOutputIsTerminal();

}  // namespace tesselctl::console
