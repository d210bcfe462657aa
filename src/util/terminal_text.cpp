#include "terminal_text.hpp"

#include <cstddef>
#include <cstdint>

namespace tesselctl::console {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The UTF-8 sequence at the start of `s`: its length (0 when it is not a
// well-formed one: a stray byte, a cut or overlong sequence, a surrogate)
// and its code point.
struct Sequence {
  std::size_t length = 0;
  std::uint32_t code = 0;
};

Sequence utf8Sequence(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return {};
  }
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
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {};
  }
  return {length, code};
}

// C1 controls, and the format controls that draw nothing but move or
// reorder what is drawn: zero widths and marks (U+200B-U+200F), the
// bidirectional embeddings and overrides (U+202A-U+202E) and isolates
// (U+2066-U+2069).
bool escapedCodePoint(std::uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void appendByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

void appendCodePoint(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(code >> shift) & 0xf];
  }
}

// Whether the C0 control or DEL at `at` stays as it is.
bool keptControl(std::string_view text, std::size_t at, Lines lines) {
  switch (text[at]) {
    case '\t':
    case '\n':
      return lines != Lines::One;
    case '\r':
      return lines == Lines::FileText && (at + 1 == text.size() || text[at + 1] == '\n');
    default:
      return false;
  }
}

// Escapes what `lines` does not keep; gives false, having written nothing,
// at the first character to escape when `out` is null.
bool escape(std::string* out, std::string_view text, Lines lines) {
  std::size_t plain = 0;  // where the run of characters not yet copied starts
  std::size_t at = 0;
  const auto flush = [&] {
    if (out != nullptr) {
      out->append(text.substr(plain, at - plain));
    }
  };
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      ++at;
      continue;
    }
    if (byte < 0x80) {
      if (keptControl(text, at, lines)) {
        ++at;
        continue;
      }
      if (out == nullptr) {
        return false;
      }
      flush();
      appendByte(*out, byte);
      plain = ++at;
      continue;
    }
    const Sequence sequence = utf8Sequence(text.substr(at));
    if (sequence.length == 0 ? byte > 0x9F : !escapedCodePoint(sequence.code)) {
      at += sequence.length == 0 ? 1 : sequence.length;
      continue;
    }
    if (out == nullptr) {
      return false;
    }
    flush();
    if (sequence.length == 0) {
      appendByte(*out, byte);
      ++at;
    } else {
      appendCodePoint(*out, sequence.code);
      at += sequence.length;
    }
    plain = at;
  }
  flush();
  return true;
}

}  // namespace

void appendTerminalText(std::string& out, std::string_view text, Lines lines) { escape(&out, text, lines); }

std::string terminalText(std::string_view text, Lines lines) {
  std::string shown;
  shown.reserve(text.size());
  appendTerminalText(shown, text, lines);
  return shown;
}

std::string serverMessage(std::string_view text) {
  const std::string shown = terminalText(text, Lines::Several);
  std::string indented;
  indented.reserve(shown.size());
  for (const char c : shown) {
    indented += c;
    if (c == '\n') {
      indented += "  ";
    }
  }
  return indented;
}

bool holdsControlCharacter(std::string_view text) {
  // Line feeds and carriage returns are kept in a file's text, never in a name.
  return text.find_first_of("\n\r") != text.npos || !escape(nullptr, text, Lines::FileText);
}

}  // namespace tesselctl::console
