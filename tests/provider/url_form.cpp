/*
 * Converts between form or query text and plain fields. decodeFormText splits at each & and a
 * piece's first =, and only then has decodeComponent undo the escapes, so an encoded %26 or %3D
 * stays part of its key or value.
 */
#include "url_form.hpp"

namespace tesselctl::testing {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are copied as they stand, not rejected: %41 gives 4 * 16 + 1 = 65, the letter
// A, while %zz or a final %4 stays.
std::string decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

FormFields decodeFormText(std::string_view text) {
  FormFields fields;
  while (!text.empty()) {
    const size_t end = text.find('&');
    const std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (piece.empty()) {
      continue;
    }
    const size_t equals = piece.find('=');
    const std::string key = decodeComponent(piece.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string{} : decodeComponent(piece.substr(equals + 1));
    fields.emplace(key, value);  // keeps the first value of a repeated key
  }
  return fields;
}

// A space becomes %20, not +, so the result reads the same in a query and a fragment. Bytes count
// as unsigned: 0xe9 gives %E9.
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace tesselctl::testing
