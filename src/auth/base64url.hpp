// Base64 with the URL-safe alphabet ("-" and "_"), as JWTs and JWKs use it:
// util/base64 under the names the authentication client reads best.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/base64.hpp"

namespace tesselctl::auth {

// `bytes` in base64url without "=" fill.
inline std::string base64URLEncode(std::string_view bytes) {
  return base64::encode(bytes, base64::Alphabet::Url, base64::Fill::Unpadded);
}

// `bytes` in base64url with "=" fill to a multiple of four characters.
inline std::string base64URLEncodePadded(std::string_view bytes) {
  return base64::encode(bytes, base64::Alphabet::Url, base64::Fill::Padded);
}

// Decodes base64url with or without its "=" fill. Any other character, a
// length that no encoding has, or misplaced fill is an error naming the
// offending position.
inline std::expected<std::string, std::string> base64URLDecode(std::string_view text) {
  return base64::decode(text, base64::Alphabet::Url);
}

}  // namespace tesselctl::auth
