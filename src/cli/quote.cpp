#include "quote.hpp"

#include "util/text_escapes.hpp"

namespace tesselctl::cli {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t n = escapes::utf8Sequence(text.substr(i)).length; n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
      escapes::appendHexByte(out, c);
      ++i;
      continue;
    }
    if (const std::string_view escape = escapes::shortEscape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      escapes::appendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace tesselctl::cli
