// Letter case of ASCII text: what protocol words (schemes, host names) and
// answers compare by, whatever the C locale says.
#pragma once

#include <string>
#include <string_view>

namespace tesselctl::ascii {

// `c` as a-z when it is one of A-Z; every other byte as it is.
inline char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z as a-z; every other byte as it is.
inline std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = lowerCase(c);
  }
  return out;
}

// Whether `text` begins with `prefix` (lower-case), A-Z counting as a-z.
inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowerCase(text.substr(0, prefix.size())) == prefix;
}

}  // namespace tesselctl::ascii
