#include "local_time.hpp"

#include <windows.h>

#include "system_text_windows.hpp"

namespace tesselctl::local_time {
namespace {

// What the C runtime names the zone in summer or winter: TZ's abbreviations
// where TZ is set, else (the usual case on Windows) the zone's display name
// in the system's language, which means nothing outside it. Windows' own
// key name for the zone is the same in every language.
std::string zoneName(bool summer) {
  if (const auto tz = files::environmentText("TZ"); !tz || tz->empty()) {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.TimeZoneKeyName[0] != L'\0') {
      return files::utf8FromUtf16(zone.TimeZoneKeyName);
    }
  }
  const char* name = _tzname[summer ? 1 : 0];
  return name != nullptr ? name : "";
}

}  // namespace

void reloadZone() { ::_tzset(); }

// The 64-bit calls by name: on 32-bit x86 the C runtime's time_t, and with it
// localtime_s, mktime and _mkgmtime, has 32 bits.
std::optional<LocalTime> at(std::chrono::sys_seconds t) {
  const __time64_t seconds = t.time_since_epoch().count();
  LocalTime local;
  if (::_localtime64_s(&local.fields, &seconds) != 0) {
    return std::nullopt;
  }
  // The wall-clock fields read as UTC lie the offset away from `t`.
  std::tm asUtc = local.fields;
  const __time64_t wall = ::_mkgmtime64(&asUtc);
  if (wall == -1) {
    return std::nullopt;
  }
  local.utcOffset = static_cast<long>(wall - seconds);
  local.zoneName = zoneName(local.fields.tm_isdst > 0);
  return local;
}

std::optional<std::chrono::sys_seconds> fromLocal(std::tm fields) {
  const __time64_t t = ::_mktime64(&fields);
  if (t == -1) {
    return std::nullopt;
  }
  return std::chrono::sys_seconds(std::chrono::seconds(t));
}

}  // namespace tesselctl::local_time
