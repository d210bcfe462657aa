#include "terminal_text.hpp"

#include <cstddef>
#include <cstdint>

#include "text_escapes.hpp"

namespace tesselctl::console {
namespace {

// C1 controls, and the format controls that draw nothing but move or
// reorder what is drawn: zero widths and marks (U+200B-U+200F), the
// bidirectional embeddings and overrides (U+202A-U+202E) and isolates
// (U+2066-U+2069).
bool escapedCodePoint(std::uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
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
      escapes::appendHexByte(*out, byte);
      plain = ++at;
      continue;
    }
    const escapes::Utf8Sequence sequence = escapes::utf8Sequence(text.substr(at));
    if (sequence.length == 0 ? byte > 0x9F : !escapedCodePoint(sequence.code)) {
      at += sequence.length == 0 ? 1 : sequence.length;
      continue;
    }
    if (out == nullptr) {
      return false;
    }
    flush();
    if (sequence.length == 0) {
      escapes::appendHexByte(*out, byte);
      ++at;
    } else {
      escapes::appendUnicodeEscape(*out, sequence.code);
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
