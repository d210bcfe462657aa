// Base64 (RFC 4648) in its two alphabets: the standard one ("+", "/") of
// HTTP's Basic credentials and the release keys, and the URL-safe one ("-",
// "_") of JWTs, JWKs and the login's values.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tesselctl::base64 {

enum class Alphabet { Standard, Url };
enum class Fill { Padded, Unpadded };  // "=" to a multiple of four characters, or none

// `bytes` in base64.
std::string encode(std::string_view bytes, Alphabet alphabet, Fill fill);

// Decodes base64 with or without its "=" fill. Any character outside the
// alphabet, a length that no encoding has, or misplaced fill is an error
// naming the offending position ("illegal base64 data at input byte N").
// Spare bits of the last character are not looked at: a caller that needs
// one text per value compares the text with encode() of the result.
std::expected<std::string, std::string> decode(std::string_view text, Alphabet alphabet);

}  // namespace tesselctl::base64
