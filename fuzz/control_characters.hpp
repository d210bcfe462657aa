// What a terminal must never be handed as it is, read plainly from the bytes
// for the targets that check the program's terminal text and its name rule:
// well-formed UTF-8 as the Unicode standard's table of byte sequences lists
// it, and the control characters of the terminal text (C0 but tab, DEL, C1,
// the format controls U+200B-U+200F, U+202A-U+202E, U+2066-U+2069, and a
// byte 0x80-0x9F outside a sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tesselctl::fuzzing {

// One character of a text: a well-formed UTF-8 sequence, or one byte
// outside any (`stray`).
struct Character {
  std::size_t length = 1;
  std::uint32_t code = 0;
  bool stray = false;
};

inline bool within(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

inline Character characterAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> int {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : -1;
  };
  const int b0 = byte(0);
  if (b0 < 0x80) {
    return {1, static_cast<std::uint32_t>(b0), false};
  }
  const auto tail = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    const int b = byte(i);
    return b >= 0 && within(static_cast<unsigned char>(b), low, high);
  };
  std::size_t length = 0;
  if (within(b0, 0xC2, 0xDF) && tail(1)) {
    length = 2;
  } else if ((b0 == 0xE0 && tail(1, 0xA0, 0xBF) && tail(2)) || (within(b0, 0xE1, 0xEC) && tail(1) && tail(2)) ||
             (b0 == 0xED && tail(1, 0x80, 0x9F) && tail(2)) || (within(b0, 0xEE, 0xEF) && tail(1) && tail(2))) {
    length = 3;
  } else if ((b0 == 0xF0 && tail(1, 0x90, 0xBF) && tail(2) && tail(3)) ||
             (within(b0, 0xF1, 0xF3) && tail(1) && tail(2) && tail(3)) ||
             (b0 == 0xF4 && tail(1, 0x80, 0x8F) && tail(2) && tail(3))) {
    length = 4;
  } else {
    return {1, static_cast<std::uint32_t>(b0), true};
  }
  std::uint32_t code = static_cast<std::uint32_t>(b0) & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<std::uint32_t>(byte(i)) & 0x3Fu);
  }
  return {length, code, false};
}

// Whether the character is one of the control characters (tab, line feed
// and carriage return included: what a text may keep of them depends on it).
inline bool isControl(const Character& c) {
  if (c.stray) {
    return within(static_cast<unsigned char>(c.code), 0x80, 0x9F);
  }
  const std::uint32_t u = c.code;
  return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || (u >= 0x200B && u <= 0x200F) ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

}  // namespace tesselctl::fuzzing
