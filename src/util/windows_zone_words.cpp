/*
 * Finds a zone's words by binary search in a table compiled into the program. The order the search
 * needs is checked at compile time, and the views handed out point at static text, so callers may
 * keep them.
 */
#include "windows_zone_words.hpp"

#include <algorithm>

namespace tesselctl::local_time {
namespace {

struct Entry {
  std::string_view keyName;
  std::string_view standard;
  std::string_view summer;
};

constexpr Entry kZones[] = {
#include "windows_zone_words.inc"
};

constexpr bool sortedByName() {
  for (std::size_t i = 1; i < std::size(kZones); ++i) {
    // Strictly less, so a repeated name fails too.
    if (!(kZones[i - 1].keyName < kZones[i].keyName)) {
      return false;
    }
  }
  return true;
}
static_assert(sortedByName(), "scripts/windows/zone_words.sh sorts the table by name, without repeats");

}  // namespace

std::optional<ZoneWords> windowsZoneWords(std::string_view keyName) {
  const auto* found = std::lower_bound(std::begin(kZones), std::end(kZones), keyName,
                                       [](const Entry& entry, std::string_view name) { return entry.keyName < name; });
  // lower_bound may stop at the next greater name, so equality is checked.
  if (found == std::end(kZones) || found->keyName != keyName) {
    return std::nullopt;
  }
  return ZoneWords{found->standard, found->summer};
}

}  // namespace tesselctl::local_time
