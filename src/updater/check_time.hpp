// The text form of the time of the last update check, as kept in the settings
// file: "Mon Jan 9 08:05:03 CET 2023" (local time, day without padding, the
// local zone's abbreviation, see zoneWord).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tesselctl::updater {

using Clock = std::chrono::system_clock;

// How long a check stays fresh.
inline constexpr std::chrono::hours kCheckInterval{24};

// `t` in the local zone; fractions of a second are dropped.
std::string formatCheckTime(Clock::time_point t);

// Standard time or summer time, as the zone calls it at that moment.
enum class ZoneTime { Standard, Summer };

// The zone's word in the text, from `name` (what the system calls the zone),
// whether `when` is the zone's summer time, and `utcOffset` (seconds east of
// UTC). A Windows zone's key name ("W. Europe Standard Time") gives the
// abbreviation tz uses for that zone then ("CET", "CEST"; see
// util/windows_zone_words.hpp); any other one-word name of ASCII letters,
// digits, '+' and '-' is the word itself (as abbreviations are: "CET",
// "-03"); any other name, and a Windows zone that tz gives no summer word,
// the offset written the way zones without an abbreviation are: "+01",
// "-0330", "+053045". The word reads back to the same instant.
std::string zoneWord(std::string_view name, ZoneTime when, long utcOffset);

// Reads the form above. An abbreviation the local zone uses takes that zone's
// offset, "UTC" is UTC, and any other abbreviation counts as offset zero.
// Nothing when the text is not in that form.
std::optional<Clock::time_point> parseCheckTime(std::string_view text);

// Whether a check stamped with `stamp` (the settings entry) still covers `now`:
// the entry reads as a time and lies less than 24 hours before `now`, or after it.
bool checkIsFresh(std::string_view stamp, Clock::time_point now);

}  // namespace tesselctl::updater
