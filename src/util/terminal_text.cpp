/*
 * Replaces control bytes with visible escapes, one byte at a time.
 */
#include "terminal_text.hpp"

namespace tesselctl::console {

std::string terminalText(std::string_view text, Lines lines) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = lines == Lines::Several && (c == '\t' || c == '\n');
    // Unsigned on purpose: a signed char would make UTF-8 bytes negative, hence below 0x20. ESC,
    // 0x1b, comes out as "\x1b".
    if ((byte < 0x20 && !kept) || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace tesselctl::console
