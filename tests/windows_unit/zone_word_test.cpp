// The daily check's stamp under the Windows C runtime, whose zone names are
// words ("W. Europe Standard Time") or whatever TZ says: the stamp always
// reads back as the instant it was written at.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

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

TEST(WindowsZoneWord, KeyNamesBecomeTzAbbreviations) {
  using updater::ZoneTime;
  EXPECT_EQ(updater::zoneWord("W. Europe Standard Time", ZoneTime::Standard, 3600), "CET");
  EXPECT_EQ(updater::zoneWord("W. Europe Standard Time", ZoneTime::Summer, 7200), "CEST");
  EXPECT_EQ(updater::zoneWord("India Standard Time", ZoneTime::Standard, 19800), "IST");
  EXPECT_EQ(updater::zoneWord("Mitteleurop\xe4ische Zeit", ZoneTime::Standard, 3600), "+01");
  EXPECT_EQ(updater::zoneWord("CET", ZoneTime::Standard, 3600), "CET");
}

// The C runtime's time_t has 32 bits on 32-bit x86: times past January 2038
// must neither wrap nor fall back to the epoch.
TEST(WindowsZoneWord, StampsPast2038AreInTheFuture) {
  ZoneSetting zone("UTC0");
  const auto now = system_clock::now();
  for (const char* stamp :
       {"Sun Jan 9 08:05:03 UTC 2039", "Sun Jan 9 08:05:03 UTC 2999", "Tue Jan 19 03:14:08 UTC 2038"}) {
    const auto read = updater::parseCheckTime(stamp);
    ASSERT_TRUE(read) << stamp;
    EXPECT_GT(*read, now + hours(24 * 365 * 10)) << stamp;
    EXPECT_TRUE(updater::checkIsFresh(stamp, now)) << stamp;
  }
  const auto t = sys_days{2039y / January / 9} + 8h + 5min + 3s;
  // Wine's C runtime names the zone of TZ=UTC0 "UT" (Windows' own says
  // "UTC"); the word is not what this test is about.
  const std::string written = updater::formatCheckTime(t);
  EXPECT_TRUE(written.starts_with("Sun Jan 9 08:05:03 ") && written.ends_with(" 2039")) << written;
  EXPECT_EQ(updater::parseCheckTime(written), t);
  EXPECT_EQ(updater::parseCheckTime("Sun Jan 9 08:05:03 UTC 2039"), t);
}

}  // namespace
