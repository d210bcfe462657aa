// URL parsing (through libcurl's URL parser, the same one that the HTTP
// client trusts with the addresses it fetches) and form encoding.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace tesselctl::url {

// The parts of an absolute URL that callers decide on.
struct Parts {
  std::string scheme;  // lower-case, e.g. "https"
  std::string host;    // as written; an IPv6 address keeps its brackets ("[::1]")
  std::string port;    // as written; empty when the URL names none
};

// Parses the absolute URL `text` (RFC 3986). The error is the parser's own
// text, e.g. "Port number was not a decimal number between 0 and 65535".
std::expected<Parts, std::string> parse(std::string_view text);

// `text` escaped for a URL query: letters, digits and "-", "_", ".", "~"
// stay, a blank becomes "+", every other byte "%XX" with upper-case hex.
std::string queryEscape(std::string_view text);

// The fields as application/x-www-form-urlencoded text: sorted by name in
// byte order, names and values escaped by queryEscape, "name=value" pairs
// joined by "&".
std::string encodeForm(const std::map<std::string, std::string>& fields);

}  // namespace tesselctl::url
