/*
 * Breaks an instant into local wall-clock fields, zone name and UTC offset; the Windows branch
 * computes the offset, the other takes it from the fields.
 */
#include "local_time.hpp"

namespace tesselctl::local_time {

#if defined(_WIN32)

void reloadZone() { ::_tzset(); }

std::optional<LocalTime> at(std::time_t t) {
  LocalTime local;
  if (::localtime_s(&local.fields, &t) != 0) {
    return std::nullopt;
  }
  // The wall-clock fields read as UTC lie the offset away from `t`.
  std::tm asUtc = local.fields;
  // _mkgmtime may rewrite the struct it gets, so it works on the copy and tm_isdst stays intact
  // for the name below.
  const std::time_t wall = ::_mkgmtime(&asUtc);
  if (wall == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  // One hour east, 12:00 UTC reads 13:00, giving 3600.
  local.utcOffset = static_cast<long>(wall - t);
  const char* name = _tzname[local.fields.tm_isdst > 0 ? 1 : 0];
  local.zoneName = name != nullptr ? name : "";
  return local;
}

#else

void reloadZone() { ::tzset(); }

std::optional<LocalTime> at(std::time_t t) {
  LocalTime local;
  if (::localtime_r(&t, &local.fields) == nullptr) {
    return std::nullopt;
  }
  local.utcOffset = local.fields.tm_gmtoff;
  local.zoneName = local.fields.tm_zone != nullptr ? local.fields.tm_zone : "";
  return local;
}

#endif

}  // namespace tesselctl::local_time
