/*
 * Decodes single UTF-8 sequences strictly and spells bytes and code points as backslash escapes,
 * keeping no state between calls.
 */
#include "text_escapes.hpp"

namespace tesselctl::escapes {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Utf8Sequence utf8Sequence(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  std::uint32_t code = 0;
  // Leads 0xC0 and 0xC1 could only begin overlong forms of ASCII, so the range starts at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return {};
  }
  // Has to precede the loop, which reads up to s[length - 1] without a check.
  if (s.size() < length) {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0u) != 0x80u) {
      return {};
    }
    code = (code << 6) | (c & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below the minimum 0x800, hence overlong; ED A0 80 gives the surrogate
  // 0xD800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {};
  }
  return {length, code};
}

std::string_view shortEscape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

void appendUnicodeEscape(std::string& out, std::uint32_t code) {
  out += "\\u";
  // Highest digit first: 0x202E is written as 2, 0, 2, e.
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(code >> shift) & 0xf];
  }
}

}  // namespace tesselctl::escapes
