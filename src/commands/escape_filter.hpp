// Text for a console that cannot show colours: the older Windows consoles
// print escape sequences as characters, so there the program's colours are
// left out rather than shown raw.
#pragma once

#include <string>
#include <string_view>

namespace tesselctl::commands {

// Drops escape sequences from a stream of text that arrives in pieces: a
// control sequence (ESC '[', parameter and intermediate bytes, a final byte)
// or ESC and the one byte after it. A sequence cut at the end of a piece is
// dropped on into the next piece.
class EscapeSequenceFilter {
 public:
  // The bytes of `text` that lie outside escape sequences, in order.
  std::string operator()(std::string_view text);

 private:
  enum class State { Text, Escape, ControlSequence };
  State state_ = State::Text;
};

}  // namespace tesselctl::commands
