// Double-quoted text as the parser's messages and help show it.
#pragma once

#include <string>
#include <string_view>

namespace tesselctl::cli {

// `text` in double quotes: quote and backslash escaped, control characters
// as \n, \t, \r or \xNN, invalid UTF-8 bytes as \xNN, other characters kept.
std::string quoted(std::string_view text);

}  // namespace tesselctl::cli
