/*
 * Reads a release statement, a text of lines that each hold a key, a space and a value.
 * readReleaseStatement first collects the raw values by key, in whatever order the lines come, and
 * refuses unknown, repeated and missing keys. Only then does it check the form of each value and
 * convert the size and the time. The first fault ends the reading with an error text, so a caller
 * gets a fully checked statement or none.
 */
#include "release_statement.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <optional>

namespace tesselctl::updater {
namespace {

// A key's place here is its index in `values` in readReleaseStatement, which picks values by
// number and checks the first three as words. Reordering this list means changing those numbers
// too.
constexpr std::array<std::string_view, 6> kKeys = {"name", "os", "arch", "sha256", "size", "released"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The same rule scripts/package_release.sh applies to the words it puts
// into download locations.
bool isWord(std::string_view value) {
  // "." and ".." pass the character test below, but in a path they stand for a directory.
  if (value.empty() || value == "." || value == "..") {
    return false;
  }
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Upper-case digits are refused, which leaves each digest a single text.
bool isDigest(std::string_view value) {
  if (value.size() != 64) {
    return false;
  }
  for (char c : value) {
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) {
      return false;
    }
  }
  return true;
}

// Decimal digits, the first not 0, that fit in 64 bits: each size has one
// text.
std::optional<std::uint64_t> sizeValue(std::string_view value) {
  if (value.empty() || value.front() == '0' || !std::ranges::all_of(value, isDigit)) {
    return std::nullopt;
  }
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
  // A number too large for 64 bits is reported through `error`: 18446744073709551615 is read,
  // 18446744073709551616 is refused.
  if (error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return size;
}

// The value of the digits at `text[pos, pos + count)`; the caller has
// checked that they are digits.
int digitsAt(std::string_view text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::expected<std::chrono::sys_seconds, std::string> readReleaseTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ; every other place holds a digit.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // A wrong length stops the loop before it starts, so `text` is not indexed past its end.
  bool shaped = text.size() == kShape.size();
  for (size_t i = 0; shaped && i < kShape.size(); ++i) {
    shaped = kShape[i] == 'd' ? isDigit(text[i]) : text[i] == kShape[i];
  }
  if (!shaped) {
    return std::unexpected("the release time is not of the form YYYY-MM-DDTHH:MM:SSZ");
  }
  using namespace std::chrono;
  const year_month_day date{year(digitsAt(text, 0, 4)), month(static_cast<unsigned>(digitsAt(text, 5, 2))),
                            day(static_cast<unsigned>(digitsAt(text, 8, 2)))};
  const int hh = digitsAt(text, 11, 2);
  const int mm = digitsAt(text, 14, 2);
  const int ss = digitsAt(text, 17, 2);
  // The shape only asks for digits, so 2023-02-30 gets this far and is refused here, while
  // 2024-02-29 passes.
  if (!date.ok()) {
    return std::unexpected("the release time names a day that does not exist");
  }
  // Second 60 is refused, so a leap second cannot be given as a release time.
  if (hh > 23 || mm > 59 || ss > 59) {
    return std::unexpected("the release time names a time of day that does not exist");
  }
  // Counted from the start of 1970 in UTC: "1970-01-02T01:00:05Z" gives 86400 + 3600 + 5 = 90005
  // seconds.
  return sys_days(date) + hours(hh) + minutes(mm) + seconds(ss);
}

std::expected<ReleaseStatement, std::string> readReleaseStatement(std::string_view document) {
  // Views into `document`, which must outlive them. An unset entry means the key has not been
  // seen, which differs from a key with an empty value.
  std::array<std::optional<std::string_view>, kKeys.size()> values;
  size_t lineNumber = 0;
  size_t pos = 0;
  while (pos < document.size()) {
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    const size_t end = document.find('\n', pos);
    if (end == std::string_view::npos) {
      return std::unexpected(where + "the line does not end in a line feed");
    }
    const std::string_view line = document.substr(pos, end - pos);
    pos = end + 1;

    // Only the first space splits the line. Further spaces, or a carriage return before the line
    // feed, stay in the value and make its check below fail.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      return std::unexpected(where + "the line is not a key, a space and a value");
    }
    const std::string_view key = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != key) {
      ++index;
    }
    if (index == kKeys.size()) {
      return std::unexpected(where + "the line's key is none of name, os, arch, sha256, size and released");
    }
    if (values[index]) {
      return std::unexpected(where + "a second \"" + std::string(key) + "\"");
    }
    values[index] = value;
  }
  // An empty document skips the loop above and fails here on "name".
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (!values[i]) {
      return std::unexpected("the statement has no \"" + std::string(kKeys[i]) + "\"");
    }
  }

  ReleaseStatement statement;
  statement.name = std::string(*values[0]);
  statement.os = std::string(*values[1]);
  statement.arch = std::string(*values[2]);
  statement.sha256 = std::string(*values[3]);
  statement.releasedText = std::string(*values[5]);
  for (size_t i = 0; i < 3; ++i) {
    if (!isWord(*values[i])) {
      return std::unexpected("the \"" + std::string(kKeys[i]) +
                             "\" is not a word of letters, digits, '.', '_' and '-'");
    }
  }
  if (!isDigest(statement.sha256)) {
    return std::unexpected("the \"sha256\" is not 64 lower-case hexadecimal digits");
  }
  auto size = sizeValue(*values[4]);
  if (!size) {
    return std::unexpected("the \"size\" is not a number of bytes in decimal digits without a leading zero");
  }
  statement.size = *size;
  auto released = readReleaseTime(statement.releasedText);
  if (!released) {
    return std::unexpected("the \"released\": " + released.error());
  }
  statement.released = *released;
  return statement;
}

}  // namespace tesselctl::updater
