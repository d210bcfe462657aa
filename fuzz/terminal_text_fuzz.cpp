// Text from outside on its way to a terminal (util/terminal_text), whatever
// the input: the output holds no control character beyond what its mode
// keeps (tab and line feed for several lines and a file's text, a carriage
// return only right before a line feed or at the end of a file's text), a
// text without one comes back byte for byte, escaping again changes
// nothing, a server's message indents every further line and holds the
// same lines, and holdsControlCharacter tells exactly which texts hold one.
// The first input byte picks the mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control_characters.hpp"
#include "util/terminal_text.hpp"

namespace {

using tesselctl::console::Lines;
using tesselctl::fuzzing::Character;
using tesselctl::fuzzing::characterAt;
using tesselctl::fuzzing::isControl;

// Whether the mode keeps the control character at `at` as it is.
bool kept(std::string_view text, std::size_t at, const Character& c, Lines lines) {
  if (c.stray) {
    return false;
  }
  switch (c.code) {
    case '\t':
    case '\n':
      return lines != Lines::One;
    case '\r':
      return lines == Lines::FileText && (at + 1 == text.size() || text[at + 1] == '\n');
    default:
      return false;
  }
}

// Whether `text` holds a control character that the mode does not keep.
bool holdsEscaped(std::string_view text, Lines lines) {
  for (std::size_t at = 0; at < text.size();) {
    const Character c = characterAt(text, at);
    if (isControl(c) && !kept(text, at, c, lines)) {
      return true;
    }
    at += c.length;
  }
  return false;
}

std::size_t lineFeeds(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    n += c == '\n' ? 1 : 0;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  constexpr Lines kModes[] = {Lines::Several, Lines::One, Lines::FileText};
  const Lines lines = kModes[data[0] % 3];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string shown = tesselctl::console::terminalText(text, lines);
  if (holdsEscaped(shown, lines)) {
    __builtin_trap();
  }
  if (!holdsEscaped(text, lines) && shown != text) {
    __builtin_trap();
  }
  if (tesselctl::console::terminalText(shown, lines) != shown) {
    __builtin_trap();
  }
  // Only control characters are replaced, each by a longer escape: every
  // line feed the mode keeps is the input's.
  if (shown.size() < text.size() || (lines != Lines::One && lineFeeds(shown) != lineFeeds(text))) {
    __builtin_trap();
  }
  std::string appended = "> ";
  tesselctl::console::appendTerminalText(appended, text, lines);
  if (appended.compare(2, std::string::npos, shown) != 0) {
    __builtin_trap();
  }

  // A name holds one when a file's text would show one escaped, or holds a
  // line feed or carriage return.
  const bool holds = holdsEscaped(text, Lines::FileText) || text.find_first_of("\n\r") != std::string_view::npos;
  if (tesselctl::console::holdsControlCharacter(text) != holds) {
    __builtin_trap();
  }

  const std::string message = tesselctl::console::serverMessage(text);
  const std::string several = tesselctl::console::terminalText(text, Lines::Several);
  std::string unindented;
  for (std::size_t at = 0; at < message.size(); ++at) {
    unindented += message[at];
    if (message[at] == '\n') {
      if (message.compare(at + 1, 2, "  ") != 0) {
        __builtin_trap();
      }
      at += 2;
    }
  }
  if (unindented != several || holdsEscaped(message, Lines::Several)) {
    __builtin_trap();
  }
  return 0;
}
