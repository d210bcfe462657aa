#include "escape_filter.hpp"

namespace tesselctl::commands {

std::string EscapeSequenceFilter::operator()(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A byte of a sequence is printable ASCII; any other one cuts the
    // sequence short and is text again.
    const bool printable = byte >= 0x20 && byte <= 0x7e;
    if (state_ == State::Escape && printable) {
      state_ = byte == '[' ? State::ControlSequence : State::Text;
      continue;
    }
    if (state_ == State::ControlSequence && printable) {
      // Parameter and intermediate bytes (0x20-0x3f) go on; a final byte ends it.
      if (byte >= 0x40) {
        state_ = State::Text;
      }
      continue;
    }
    if (byte == 0x1b) {
      state_ = State::Escape;
    } else {
      state_ = State::Text;
      kept += c;
    }
  }
  return kept;
}

}  // namespace tesselctl::commands
