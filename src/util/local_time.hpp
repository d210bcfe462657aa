// The local time zone as the C library knows it (TZ, else the system's
// zone). The platform's calls live here: localtime_r with the tm_zone and
// tm_gmtoff fields on Linux; localtime_s, _mkgmtime and _tzname on Windows,
// whose struct tm has neither field.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace tesselctl::local_time {

struct LocalTime {
  std::tm fields{};      // the wall-clock time
  std::string zoneName;  // "CET" on Linux; on Windows what the C runtime names
                         // the zone ("W. Europe Standard Time", or TZ's name)
  long utcOffset = 0;    // seconds east of UTC
};

// Reads the zone settings (TZ) afresh, as tzset does: the calls below keep
// what they read first.
void reloadZone();

// The local time at `t`. Nothing when the C library cannot tell (on Windows
// before 1970 and after the year 3000).
std::optional<LocalTime> at(std::time_t t);

}  // namespace tesselctl::local_time
