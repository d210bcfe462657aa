/*
 * Converts between instants and local wall-clock time through the C library's zone rules, with an
 * empty optional for failure.
 */
#include "local_time.hpp"

namespace tesselctl::local_time {

static_assert(sizeof(std::time_t) >= 8, "the POSIX builds are 64-bit: time_t holds every instant the program meets");

void reloadZone() { ::tzset(); }

std::optional<LocalTime> at(std::chrono::sys_seconds t) {
  const std::time_t seconds = t.time_since_epoch().count();
  LocalTime local;
  if (::localtime_r(&seconds, &local.fields) == nullptr) {
    return std::nullopt;
  }
  local.utcOffset = local.fields.tm_gmtoff;
  local.zoneName = local.fields.tm_zone != nullptr ? local.fields.tm_zone : "";
  return local;
}

std::optional<std::chrono::sys_seconds> fromLocal(std::tm fields) {
  // mktime normalises its argument, 32 January becoming 1 February; `fields` is a by-value copy,
  // so the caller's struct stays unchanged.
  const std::time_t t = std::mktime(&fields);
  if (t == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return std::chrono::sys_seconds(std::chrono::seconds(t));
}

}  // namespace tesselctl::local_time
