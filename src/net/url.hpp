// URL parsing (through libcurl's URL parser, the same one that the HTTP
// client trusts with the addresses it fetches) and form encoding.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tesselctl::net::url {

// The parts of an absolute URL that callers decide on.
struct Parts {
  std::string scheme;  // lower-case, e.g. "https"
  std::string host;    // as written; an IPv6 address keeps its brackets ("[::1]")
  std::string port;    // as written; empty when the URL names none
  std::string query;   // as written, without "?" and still escaped; empty when there is none
};

// Parses the absolute URL `text` (RFC 3986). The error is the parser's own
// text, e.g. "Port number was not a decimal number between 0 and 65535".
std::expected<Parts, std::string> parse(std::string_view text);

// An authority ("host", "host:port", "[v6]:port") split at its port.
struct Authority {
  std::string host;        // without the brackets of an IPv6 address
  bool bracketed = false;  // the host was written in brackets
  std::string port;        // as written after the colon; empty when there is none
};

enum class AuthorityError {
  UnclosedBracket,   // "[" without "]"
  TextAfterBracket,  // "]" followed by something other than ":port"
};

// Splits `authority` (no scheme, user or path) at its port: a host in
// brackets ends at "]", any other at its last colon (so an IPv6 address
// needs its brackets: "::1" reads as host ":" and port "1"). The host may
// come out empty (":443"); whether that will do is the caller's to say.
std::expected<Authority, AuthorityError> splitAuthority(std::string_view authority);

// How percentDecode reads "+": a blank in query text and forms, itself
// anywhere else (a URL's user name or host).
enum class PlusSign { Kept, Blank };

// `text` with each "%XX" turned into its byte; an escape that is not two hex
// digits stays as written.
std::string percentDecode(std::string_view text, PlusSign plus = PlusSign::Kept);

// The first value of `key` in the escaped query text `query` ("a=1&b=2"),
// unescaped ("+" a blank, "%XX" a byte); none when the key does not occur. A
// pair without "=" has the empty value; an escape that is not two hex digits
// stays as written.
std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key);

// `text` escaped for a URL query: letters, digits and "-", "_", ".", "~"
// stay, a blank becomes "+", every other byte "%XX" with upper-case hex.
std::string queryEscape(std::string_view text);

// The fields as application/x-www-form-urlencoded text: sorted by name in
// byte order, names and values escaped by queryEscape, "name=value" pairs
// joined by "&".
std::string encodeForm(const std::map<std::string, std::string>& fields);

}  // namespace tesselctl::net::url
