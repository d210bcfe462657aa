// The local time zone as the system knows it. Instants are seconds in 64
// bits everywhere: on 32-bit Windows the C runtime's time_t has 32, and
// would wrap in January 2038. The platform's calls live in
// local_time_posix.cpp (localtime_r with tm_zone and tm_gmtoff) and
// local_time_windows.cpp (the C runtime's 64-bit calls; the zone's name from
// Windows).
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace tesselctl::local_time {

struct LocalTime {
  std::tm fields{};      // the wall-clock time; tm_isdst > 0 in summer time
  std::string zoneName;  // "CET" on Linux and where TZ is set; on Windows
                         // otherwise the zone's registry key name
                         // ("W. Europe Standard Time", windows_zone_words.hpp)
  long utcOffset = 0;    // seconds east of UTC
};

// Reads the zone settings (TZ) afresh, as tzset does: the calls below keep
// what they read first.
void reloadZone();

// The local time at `t`. Nothing when the system cannot tell (on Windows
// before 1970 and after the year 3000).
std::optional<LocalTime> at(std::chrono::sys_seconds t);

// The instant that the local wall-clock time `fields` names, as mktime reads
// it (tm_isdst: 0 standard time, > 0 summer time, < 0 whichever applies).
// Nothing when the system cannot tell.
std::optional<std::chrono::sys_seconds> fromLocal(std::tm fields);

}  // namespace tesselctl::local_time
