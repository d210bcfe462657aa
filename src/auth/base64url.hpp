// Base64 with the URL-safe alphabet ("-" and "_"), as JWTs and JWKs use it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tesselctl::auth {

// `bytes` in base64url without "=" fill.
std::string base64URLEncode(std::string_view bytes);

// `bytes` in base64url with "=" fill to a multiple of four characters.
std::string base64URLEncodePadded(std::string_view bytes);

// Decodes base64url with or without its "=" fill. Any other character, a
// length that no encoding has, or misplaced fill is an error naming the
// offending position.
std::expected<std::string, std::string> base64URLDecode(std::string_view text);

}  // namespace tesselctl::auth
