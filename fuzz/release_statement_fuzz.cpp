// The release statement reader, on any bytes. A statement that is read is
// exactly six lines, each the key and value of one field, with no carriage
// return; written again from its fields (in any order of lines) it is the
// same document and reads back to the same fields. A release time that is
// read prints back as the very text it was read from: each second has one
// text, so no two statements differ in form only.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "updater/release_statement.hpp"

using tesselctl::updater::readReleaseStatement;
using tesselctl::updater::readReleaseTime;
using tesselctl::updater::ReleaseStatement;

namespace {

std::string timeText(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss clock(t - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::vector<std::string> sortedLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool sameFields(const ReleaseStatement& a, const ReleaseStatement& b) {
  return a.name == b.name && a.os == b.os && a.arch == b.arch && a.sha256 == b.sha256 && a.size == b.size &&
         a.released == b.released && a.releasedText == b.releasedText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);

  if (auto time = readReleaseTime(document); time && timeText(*time) != document) {
    __builtin_trap();
  }

  auto statement = readReleaseStatement(document);
  if (!statement) {
    if (statement.error().empty()) {
      __builtin_trap();
    }
    return 0;
  }
  if (document.find('\r') != std::string_view::npos || document.back() != '\n' ||
      std::count(document.begin(), document.end(), '\n') != 6 ||
      timeText(statement->released) != statement->releasedText || statement->size == 0) {
    __builtin_trap();
  }
  const std::string written = "name " + statement->name + "\nos " + statement->os + "\narch " + statement->arch +
                              "\nsha256 " + statement->sha256 + "\nsize " + std::to_string(statement->size) +
                              "\nreleased " + statement->releasedText + "\n";
  auto again = readReleaseStatement(written);
  if (!again || !sameFields(*statement, *again) || sortedLines(written) != sortedLines(document)) {
    __builtin_trap();
  }
  return 0;
}
