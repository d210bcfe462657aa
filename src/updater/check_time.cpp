#include "check_time.hpp"

#include <array>
#include <charconv>
#include <ctime>
#include <vector>

#include "util/local_time.hpp"
#include "util/windows_zone_words.hpp"

namespace tesselctl::updater {
namespace {

// Fixed English names: the entry must read the same whatever the user's locale.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string twoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    if (end > pos) {
      out.push_back(text.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

// A number of `minDigits` to `maxDigits` decimal digits, nothing else (no
// sign: from_chars alone would take "-1").
std::optional<int> number(std::string_view text, size_t minDigits, size_t maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

template <size_t N>
std::optional<int> indexOf(const std::array<std::string_view, N>& names, std::string_view word) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == word) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

using std::chrono::sys_seconds;

// The instant of the wall-clock `fields` read as UTC (what timegm gives, for
// every year and without the C library's range limits or its time_t).
sys_seconds utcInstant(const std::tm& fields) {
  using namespace std::chrono;
  const sys_days date = year(fields.tm_year + 1900) / month(static_cast<unsigned>(fields.tm_mon + 1)) /
                        day(static_cast<unsigned>(fields.tm_mday));
  return date + hours(fields.tm_hour) + minutes(fields.tm_min) + seconds(fields.tm_sec);
}

// The local time at `instant`, or UTC where the system cannot tell.
local_time::LocalTime localOrUtc(sys_seconds instant) {
  if (auto local = local_time::at(instant)) {
    return *local;
  }
  using namespace std::chrono;
  const auto date = floor<days>(instant);
  const year_month_day ymd(date);
  const hh_mm_ss timeOfDay(instant - date);
  local_time::LocalTime utc;
  utc.fields.tm_year = static_cast<int>(ymd.year()) - 1900;
  utc.fields.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  utc.fields.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  utc.fields.tm_wday = static_cast<int>(weekday(date).c_encoding());
  utc.fields.tm_hour = static_cast<int>(timeOfDay.hours().count());
  utc.fields.tm_min = static_cast<int>(timeOfDay.minutes().count());
  utc.fields.tm_sec = static_cast<int>(timeOfDay.seconds().count());
  utc.zoneName = "UTC";
  return utc;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int month, int year) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && isLeap(year) ? 29 : kDays[static_cast<size_t>(month)];
}

// The offset `utcOffset` (seconds east of UTC) written the way tz writes the
// zones it has no letters for: "+01", "-0330", "+053045".
std::string offsetWord(long utcOffset) {
  const long offset = utcOffset < 0 ? -utcOffset : utcOffset;
  std::string word = (utcOffset < 0 ? "-" : "+") + twoDigits(static_cast<int>(offset / 3600));
  if (offset % 3600 != 0) {
    word += twoDigits(static_cast<int>(offset / 60 % 60));
    if (offset % 60 != 0) {
      word += twoDigits(static_cast<int>(offset % 60));
    }
  }
  return word;
}

ZoneTime zoneTimeOf(const local_time::LocalTime& local) {
  return local.fields.tm_isdst > 0 ? ZoneTime::Summer : ZoneTime::Standard;
}

// The local zone's offset east of UTC, in seconds, at `t` when it calls
// itself `abbreviation` then.
std::optional<long> offsetIfNamed(sys_seconds t, std::string_view abbreviation) {
  const auto local = local_time::at(t);
  if (local && zoneWord(local->zoneName, zoneTimeOf(*local), local->utcOffset) == abbreviation) {
    return local->utcOffset;
  }
  return std::nullopt;
}

// The offset east of UTC, in seconds, that the local zone has when it calls
// itself `abbreviation` at the wall-clock time `fields`. Failing that, the
// offset the name has within a day of that time: the wall time may lie just
// past a change of the name ("03:30 CET" after summer time began at 02:00),
// and the name still means its own offset. Nothing when the local zone does
// not use the name around then.
std::optional<long> localOffsetFor(const std::tm& fields, std::string_view abbreviation) {
  for (const int isDst : {-1, 0, 1}) {
    std::tm probe = fields;
    probe.tm_isdst = isDst;
    const auto t = local_time::fromLocal(probe);
    if (!t) {
      continue;
    }
    if (const auto offset = offsetIfNamed(*t, abbreviation)) {
      return offset;
    }
  }
  const sys_seconds near = utcInstant(fields);
  constexpr std::chrono::days kDay{1};
  for (const sys_seconds t : {near, near - kDay, near + kDay}) {
    if (const auto offset = offsetIfNamed(t, abbreviation)) {
      return offset;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string zoneWord(std::string_view name, ZoneTime when, long utcOffset) {
  if (const auto words = local_time::windowsZoneWords(name)) {
    const std::string_view word = when == ZoneTime::Summer ? words->summer : words->standard;
    return word.empty() ? offsetWord(utcOffset) : std::string(word);
  }
  const bool oneWord =
      !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-") ==
                           std::string_view::npos;
  return oneWord ? std::string(name) : offsetWord(utcOffset);
}

std::string formatCheckTime(Clock::time_point t) {
  local_time::reloadZone();
  const local_time::LocalTime now = localOrUtc(std::chrono::floor<std::chrono::seconds>(t));
  const std::tm& local = now.fields;
  std::string year = std::to_string(local.tm_year + 1900);
  while (year.size() < 4) {
    year.insert(0, "0");
  }
  return std::string(kWeekdays[static_cast<size_t>(local.tm_wday)]) + " " +
         std::string(kMonths[static_cast<size_t>(local.tm_mon)]) + " " + std::to_string(local.tm_mday) + " " +
         twoDigits(local.tm_hour) + ":" + twoDigits(local.tm_min) + ":" + twoDigits(local.tm_sec) + " " +
         zoneWord(now.zoneName, zoneTimeOf(now), now.utcOffset) + " " + year;
}

std::optional<Clock::time_point> parseCheckTime(std::string_view text) {
  const auto parts = words(text);
  if (parts.size() != 6 || !indexOf(kWeekdays, parts[0])) {
    return std::nullopt;
  }
  const auto month = indexOf(kMonths, parts[1]);
  const auto day = number(parts[2], 1, 2);
  const auto year = number(parts[5], 4, 4);
  const std::string_view clock = parts[3];
  if (!month || !day || !year || clock.size() < 7 || clock[clock.size() - 3] != ':' || clock[clock.size() - 6] != ':') {
    return std::nullopt;
  }
  const auto hour = number(clock.substr(0, clock.size() - 6), 1, 2);
  const auto minute = number(clock.substr(clock.size() - 5, 2), 2, 2);
  const auto second = number(clock.substr(clock.size() - 2, 2), 2, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59 || *day < 1 ||
      *day > daysIn(*month, *year)) {
    return std::nullopt;
  }

  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  const sys_seconds asUtc = utcInstant(fields);

  const std::string_view zone = parts[4];
  long offset = 0;
  if (zone != "UTC") {
    local_time::reloadZone();
    offset = localOffsetFor(fields, zone).value_or(0);
  }
  // The clock counts nanoseconds in 64 bits (the years 1678 to 2261); a stamp
  // outside stays what it is, a time far ahead or far back, without overflow.
  const sys_seconds instant = asUtc - std::chrono::seconds(offset);
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()) - std::chrono::seconds(1);
  if (instant.time_since_epoch() >= kLimit) {
    return Clock::time_point::max();
  }
  if (instant.time_since_epoch() <= -kLimit) {
    return Clock::time_point::min();
  }
  return Clock::time_point(instant);
}

bool checkIsFresh(std::string_view stamp, Clock::time_point now) {
  if (stamp.empty()) {
    return false;
  }
  const auto last = parseCheckTime(stamp);
  // Compared on `now`'s side: a stamp at the clock's end must not overflow.
  return last && *last > now - kCheckInterval;
}

}  // namespace tesselctl::updater
