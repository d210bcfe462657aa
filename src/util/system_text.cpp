#include "system_text.hpp"

namespace tesselctl::files {

std::size_t completeUtf8Length(std::string_view text) {
  // Look back over at most three continuation bytes for the lead byte of
  // the last sequence.
  std::size_t back = 0;
  while (back < text.size() && back < 3 && (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == text.size()) {
    return text.size();  // no lead byte at all: nothing to wait for
  }
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 1;
  return length > back + 1 ? text.size() - 1 - back : text.size();
}

}  // namespace tesselctl::files
