// The daily check's stamp under the Windows C runtime, whose zone names are
// words ("W. Europe Standard Time") or whatever TZ says: the stamp always
// reads back as the instant it was written at.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "updater/check_time.hpp"
#include "util/local_time.hpp"

namespace {

using namespace tesselctl;
using namespace std::chrono;

class ZoneSetting {
 public:
  explicit ZoneSetting(const char* tz) {
    if (const char* before = std::getenv("TZ")) {
      before_ = before;
    }
    _putenv_s("TZ", tz);
    tesselctl::local_time::reloadZone();
  }
  ~ZoneSetting() {
    _putenv_s("TZ", before_.c_str());
    tesselctl::local_time::reloadZone();
  }

 private:
  std::string before_;
};

TEST(WindowsZoneWord, StampsReadBackAsTheInstantTheyNameInEveryZone) {
  const auto winter = sys_days{2023y / January / 9} + 8h + 5min + 3s;
  const auto summer = sys_days{2023y / July / 14} + 23h + 59min + 59s;
  for (const char* tz : {"", "UTC0", "CET-1CEST", "EST5EDT", "IST-5:30", "XYZ3"}) {
    ZoneSetting zone(tz);
    for (const auto t : {winter, summer, time_point_cast<seconds>(system_clock::now())}) {
      const std::string stamp = updater::formatCheckTime(t);
      const auto back = updater::parseCheckTime(stamp);
      ASSERT_TRUE(back) << tz << ": " << stamp;
      EXPECT_EQ(time_point_cast<seconds>(*back), t) << tz << ": " << stamp;
      // Six words, the zone one of them: never the system's zone name in words.
      EXPECT_EQ(std::count(stamp.begin(), stamp.end(), ' '), 5) << stamp;
    }
  }
}

TEST(WindowsZoneWord, ZoneNamesInWordsBecomeOffsets) {
  EXPECT_EQ(updater::zoneWord("W. Europe Standard Time", 3600), "+01");
  EXPECT_EQ(updater::zoneWord("India Standard Time", 19800), "+0530");
  EXPECT_EQ(updater::zoneWord("CET", 3600), "CET");
}

}  // namespace
