// The pieces of the program's escaped texts (the terminal's, the parser's
// quotes, JSON): reading one UTF-8 sequence, and a byte or a code point
// written as a backslash escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesselctl::escapes {

// One UTF-8 sequence: its length in bytes and its code point.
struct Utf8Sequence {
  std::size_t length = 0;
  std::uint32_t code = 0;
};

// The well-formed UTF-8 sequence at the start of the non-empty `s`; length
// 0 when there is none there (an ASCII byte, a stray byte, a cut or
// overlong sequence, a surrogate, a code point above U+10FFFF).
Utf8Sequence utf8Sequence(std::string_view s);

// The escape that JSON and the parser's quotes both give a double quote, a
// backslash, a line feed, a carriage return and a tab: a backslash, then the
// character itself or n, r, t; empty for any other byte.
std::string_view shortEscape(unsigned char byte);

// Appends "\xNN", the byte in two lower-case hex digits.
void appendHexByte(std::string& out, unsigned char byte);

// Appends "\uNNNN", the low 16 bits of `code` in four lower-case hex digits.
void appendUnicodeEscape(std::string& out, std::uint32_t code);

}  // namespace tesselctl::escapes
