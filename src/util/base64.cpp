/*
 * Converts bytes to base64 text and back in the standard or the URL alphabet. The decoding tables
 * are computed at compile time from the same alphabets that encode uses, so the two directions
 * cannot drift apart. decode takes text with or without its fill and reports the position where it
 * gave up.
 */
#include "base64.hpp"

#include <array>

namespace tesselctl::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> decodeTable(const char* alphabet) {
  std::array<int, 256> table{};
  // -1 marks bytes outside the alphabet, "=" among them.
  table.fill(-1);
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = i;
  }
  return table;
}

constexpr std::array<int, 256> kStandardDecode = decodeTable(kStandard);
constexpr std::array<int, 256> kUrlDecode = decodeTable(kUrl);

std::string illegalAt(size_t pos) { return "illegal base64 data at input byte " + std::to_string(pos); }

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, Fill fill) {
  const char* letters = alphabet == Alphabet::Url ? kUrl : kStandard;
  std::string out;
  // Rounded up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += letters[v >> 18 & 63];
    out += letters[v >> 12 & 63];
    out += letters[v >> 6 & 63];
    out += letters[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "M" gives indexes 19 and 16, so "TQ", then "==" when
    // padded.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) {
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    out += letters[v >> 18 & 63];
    out += letters[v >> 12 & 63];
    if (rest == 2) {
      out += letters[v >> 6 & 63];
    }
    if (fill == Fill::Padded) {
      out.append(rest == 1 ? 2 : 1, '=');
    }
  }
  return out;
}

std::expected<std::string, std::string> decode(std::string_view text, Alphabet alphabet) {
  const std::array<int, 256>& table = alphabet == Alphabet::Url ? kUrlDecode : kStandardDecode;
  size_t end = text.size();
  // In text of any other length "=" stays and fails the table lookup: "TQ=" is refused at byte 2.
  if (end % 4 == 0 && end > 0) {
    // Fill is only ever one or two "=" that complete the last group.
    if (text[end - 1] == '=') {
      --end;
      if (text[end - 1] == '=') {
        --end;
      }
    }
  }
  // A lone last letter holds 6 bits, too few for a byte.
  if (end % 4 == 1) {
    return std::unexpected(illegalAt(end));
  }
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    const int v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return std::unexpected(illegalAt(i));
    }
    // At most 12 bits are ever pending, so the mask drops only bits already written out.
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  if (end != text.size() && (text.size() - end) != (4 - end % 4) % 4) {
    return std::unexpected(illegalAt(end));
  }
  return out;
}

}  // namespace tesselctl::base64
