// The time of the last update check as the settings file keeps it, in a
// local zone picked by the first byte (UTC, zones with summer time, with
// half-hour and 45-minute offsets, and one whose summer is its standard
// time). The second byte picks the part:
//   0  any text: a text that is read prints as a text that reads back to the
//      same time and prints the same again; when it prints with the zone it
//      was written with, it prints the same date and clock; checkIsFresh
//      holds only for a text that is read;
//   1  any second the clock can hold: it prints as a text that is read back
//      to the same second and prints the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "updater/check_time.hpp"

using tesselctl::updater::Clock;
using tesselctl::updater::formatCheckTime;
using tesselctl::updater::parseCheckTime;

namespace {

constexpr const char* kZones[] = {"UTC0",           "Europe/Berlin",    "America/New_York", "Australia/Lord_Howe",
                                  "Asia/Kathmandu", "America/St_Johns", "Europe/Dublin"};

// The seconds the clock holds, as parseCheckTime clamps them.
constexpr std::int64_t kLimit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    if (end > pos) {
      out.push_back(text.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

long numberOf(std::string_view digits) { return std::strtol(std::string(digits).c_str(), nullptr, 10); }

// A printed text reads back to `time` and prints as itself.
void checkPrinted(Clock::time_point time) {
  const std::string text = formatCheckTime(time);
  const auto again = parseCheckTime(text);
  if (!again || *again != time || formatCheckTime(*again) != text) {
    __builtin_trap();
  }
}

void anyText(std::string_view text, Clock::time_point now) {
  const auto time = parseCheckTime(text);
  if (tesselctl::updater::checkIsFresh(text, now) && !time) {
    __builtin_trap();
  }
  if (!time || *time == Clock::time_point::max() || *time == Clock::time_point::min()) {
    return;
  }
  checkPrinted(*time);
  // Written with the zone it prints with: the same date and clock. The
  // weekday is not compared, as it is not read.
  const auto read = words(text);
  const std::string printedText = formatCheckTime(*time);
  const auto printed = words(printedText);
  if (read[4] != printed[4]) {
    return;
  }
  const auto clock = [](std::string_view word) {
    return numberOf(word.substr(0, word.size() - 6)) * 3600 + numberOf(word.substr(word.size() - 5, 2)) * 60 +
           numberOf(word.substr(word.size() - 2));
  };
  if (read[1] != printed[1] || numberOf(read[2]) != numberOf(printed[2]) || read[5] != printed[5] ||
      clock(read[3]) != clock(printed[3])) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  static const char* zone = nullptr;
  const char* wanted = kZones[data[0] % std::size(kZones)];
  if (zone != wanted) {
    ::setenv("TZ", wanted, 1);
    ::tzset();
    zone = wanted;
  }
  FuzzedDataProvider input(data + 2, size - 2);
  if (data[1] % 2 == 0) {
    // The last eight bytes give the present: any second well inside the clock.
    const auto now = Clock::time_point(std::chrono::seconds(input.ConsumeIntegral<std::int64_t>() % (kLimit / 2)));
    anyText(input.ConsumeRemainingBytesAsString(), now);
  } else {
    checkPrinted(Clock::time_point(std::chrono::seconds(input.ConsumeIntegralInRange(-kLimit + 1, kLimit - 1))));
  }
  return 0;
}
