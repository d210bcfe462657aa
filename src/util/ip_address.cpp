/*
 * Turns address text into numbers and answers with an empty optional, not a partial result, when
 * part of the text does not fit; only an IPv6 zone is ignored. The IPv4 readers give a 32-bit
 * number with the first part in the highest byte. The IPv6 reader gives sixteen bytes in written
 * order and leaves an embedded dotted address to the strict IPv4 reader. No state is shared, so
 * calls need no order.
 */
#include "ip_address.hpp"

#include <charconv>
#include <vector>

namespace tesselctl::ip {

std::optional<std::uint32_t> ipv4Of(std::string_view text) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  while (true) {
    // Refuses a fifth part, and also empty text or a trailing dot, as in "1.2.", because nothing
    // is left to read.
    if (count == parts.size() || text.empty()) {
      return std::nullopt;
    }
    int base = 10;
    // The prefix picks the base, so "010" is 8 while a lone "0" stays decimal. "08" fails: octal
    // reading stops before the 8, which is not a dot.
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
      base = 8;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data() || value > 0xffffffffULL) {
      return std::nullopt;
    }
    parts[count++] = value;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) {
      break;
    }
    if (text.front() != '.') {
      return std::nullopt;
    }
    text.remove_prefix(1);
  }
  // The last part fills the bytes the others leave.
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xff) {
      return std::nullopt;
    }
    address |= parts[i] << (8 * (3 - i));
  }
  // With n parts the last one covers 5 - n bytes. "127.1" has two, so the limit is 0xffffff and
  // the result is 0x7f000000 | 1.
  const std::uint64_t lastLimit = 0xffffffffULL >> (8 * (count - 1));
  if (parts[count - 1] > lastLimit) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(address | parts[count - 1]);
}

std::optional<std::uint32_t> dottedQuadOf(std::string_view text) {
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto digits = static_cast<std::size_t>(end - text.data());
    if (error != std::errc() || digits == 0 || digits > 3 || value > 255) {
      return std::nullopt;
    }
    address = (address << 8) | value;
    text.remove_prefix(digits);
    if (i < 3) {
      if (!text.starts_with('.')) {
        return std::nullopt;
      }
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) {
    return std::nullopt;
  }
  return address;
}

std::optional<std::array<std::uint8_t, 16>> ipv6Of(std::string_view text) {
  text = text.substr(0, text.find('%'));
  // Groups before "::" go to head and those after it to tail, since the width of the gap is known
  // only at the end.
  std::vector<std::uint16_t> head, tail;
  std::vector<std::uint16_t>* into = &head;
  bool gap = false;
  if (text.starts_with("::")) {
    gap = true;
    into = &tail;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    const auto colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (group.find('.') != std::string_view::npos) {
      // An IPv4 address in the last 32 bits.
      const auto v4 = dottedQuadOf(group);
      if (!v4 || colon != std::string_view::npos) {
        return std::nullopt;
      }
      into->push_back(static_cast<std::uint16_t>(*v4 >> 16));
      into->push_back(static_cast<std::uint16_t>(*v4 & 0xffff));
      break;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (group.empty() || group.size() > 4 || error != std::errc() || end != group.data() + group.size()) {
      return std::nullopt;
    }
    into->push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) {
      break;
    }
    text.remove_prefix(colon + 1);
    // A second colon in a row opens the gap, which may occur once. A single colon must have a
    // group after it, so "1::" passes and "1:" does not.
    if (text.starts_with(':')) {
      if (gap) {
        return std::nullopt;
      }
      gap = true;
      into = &tail;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  const std::size_t groups = head.size() + tail.size();
  // Without a gap all eight groups must be written; with one, at most seven, so "::" stands for at
  // least one zero group.
  if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  auto put = [&bytes](std::size_t index, std::uint16_t value) {
    bytes[2 * index] = static_cast<std::uint8_t>(value >> 8);
    bytes[2 * index + 1] = static_cast<std::uint8_t>(value & 0xff);
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    put(i, head[i]);
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    put(8 - tail.size() + i, tail[i]);
  }
  return bytes;
}

}  // namespace tesselctl::ip
