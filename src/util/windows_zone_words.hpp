// The words tz uses for the time zones Windows names in words. Windows calls
// its zones by a registry key name ("W. Europe Standard Time"), which a
// one-word text such as the daily check's stamp cannot hold; tz calls the
// same zone "CET" in winter and "CEST" in summer. The table is made from
// Debian's data by scripts/windows/zone_words.sh. It is pure data, so it is
// built and tested on every system.
#pragma once

#include <optional>
#include <string_view>

namespace tesselctl::local_time {

struct ZoneWords {
  std::string_view standard;  // "CET"; "+04" where tz has no letters for the zone
  std::string_view summer;    // "CEST"; "" for a zone without summer time
};

// The words of the Windows zone `keyName` (its registry key name, the
// TimeZoneKeyName of GetDynamicTimeZoneInformation, which is the same in
// every language of Windows); nothing for a name the table lacks.
std::optional<ZoneWords> windowsZoneWords(std::string_view keyName);

}  // namespace tesselctl::local_time
