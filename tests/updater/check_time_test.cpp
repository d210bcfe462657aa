#include "updater/check_time.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

using tesselctl::updater::checkIsFresh;
using tesselctl::updater::Clock;
using tesselctl::updater::formatCheckTime;
using tesselctl::updater::parseCheckTime;
using tesselctl::updater::zoneWord;
using namespace std::chrono_literals;

// Runs each case in a chosen local zone and puts the test's own zone back.
class CheckTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      savedTz_ = tz;
    }
  }
  void TearDown() override {
    if (savedTz_) {
      ::setenv("TZ", savedTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void useZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  static Clock::time_point utc(int year, int month, int day, int h, int m, int s) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = h;
    fields.tm_min = m;
    fields.tm_sec = s;
    return Clock::from_time_t(timegm(&fields));
  }

  std::optional<std::string> savedTz_;
};

TEST_F(CheckTimeTest, WritesLocalTimeWithUnpaddedDayAndZoneAbbreviation) {
  useZone("Europe/Berlin");
  EXPECT_EQ(formatCheckTime(utc(2023, 1, 9, 7, 5, 3) + 700ms), "Mon Jan 9 08:05:03 CET 2023");
  EXPECT_EQ(formatCheckTime(utc(2023, 7, 23, 22, 0, 0)), "Mon Jul 24 00:00:00 CEST 2023");
  useZone("UTC");
  EXPECT_EQ(formatCheckTime(utc(2024, 2, 29, 23, 59, 59)), "Thu Feb 29 23:59:59 UTC 2024");
}

TEST_F(CheckTimeTest, ReadsZonesByTheLocalZonesAbbreviationsElseUtcOrOffsetZero) {
  useZone("Europe/Berlin");
  struct Case {
    const char* text;
    Clock::time_point expected;
  };
  const Case cases[] = {
      {"Mon Jan 9 08:05:03 CET 2023", utc(2023, 1, 9, 7, 5, 3)},
      {"Mon Jul 24 00:00:00 CEST 2023", utc(2023, 7, 23, 22, 0, 0)},
      // The same wall time twice on the night clocks go back: the name tells them apart.
      {"Sun Oct 29 02:30:00 CEST 2023", utc(2023, 10, 29, 0, 30, 0)},
      {"Sun Oct 29 02:30:00 CET 2023", utc(2023, 10, 29, 1, 30, 0)},
      // A wall time just past a change of name: the name still means its own offset.
      {"Sun Mar 26 03:30:00 CET 2023", utc(2023, 3, 26, 2, 30, 0)},
      {"Sun Oct 29 03:30:00 CEST 2023", utc(2023, 10, 29, 1, 30, 0)},
      {"Mon Jan 9 08:05:03 UTC 2023", utc(2023, 1, 9, 8, 5, 3)},
      {"Mon Jan 9 08:05:03 EST 2023", utc(2023, 1, 9, 8, 5, 3)},
      {"Mon Jan 09 08:05:03 CET 2023", utc(2023, 1, 9, 7, 5, 3)},
  };
  for (const auto& c : cases) {
    const auto read = parseCheckTime(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST_F(CheckTimeTest, RoundTripsInZonesWithUnusualAbbreviations) {
  for (const char* zone : {"America/Sao_Paulo", "Asia/Kolkata", "Australia/Lord_Howe", "UTC"}) {
    useZone(zone);
    const auto t = Clock::from_time_t(Clock::to_time_t(Clock::now()));
    const auto read = parseCheckTime(formatCheckTime(t));
    ASSERT_TRUE(read) << zone << ": " << formatCheckTime(t);
    EXPECT_EQ(*read, t) << zone;
  }
}

// The zone's word must be one word that reads back: an abbreviation as it is,
// a Windows zone's key name as the abbreviations tz uses for that zone, any
// other name (a display name in words, spaces, the ANSI code page) as the
// offset.
TEST_F(CheckTimeTest, TheZoneWordIsTheAbbreviationElseTheOffset) {
  using tesselctl::updater::ZoneTime;
  struct Case {
    const char* name;
    ZoneTime when;
    long offset;
    const char* word;
  };
  const Case cases[] = {
      {"CET", ZoneTime::Standard, 3600, "CET"},
      {"CEST", ZoneTime::Summer, 7200, "CEST"},
      {"-03", ZoneTime::Standard, -10800, "-03"},
      {"+1030", ZoneTime::Standard, 37800, "+1030"},
      // Windows' key names, the same in every language of Windows.
      {"W. Europe Standard Time", ZoneTime::Standard, 3600, "CET"},
      {"W. Europe Standard Time", ZoneTime::Summer, 7200, "CEST"},
      {"Eastern Standard Time", ZoneTime::Standard, -18000, "EST"},
      {"Eastern Standard Time", ZoneTime::Summer, -14400, "EDT"},
      {"India Standard Time", ZoneTime::Standard, 19800, "IST"},
      {"UTC", ZoneTime::Standard, 0, "UTC"},
      {"GMT Standard Time", ZoneTime::Summer, 3600, "BST"},
      {"AUS Eastern Standard Time", ZoneTime::Summer, 39600, "AEDT"},
      // Where tz writes no letters, its word; "UTC-11" is a key name too.
      {"Arabian Standard Time", ZoneTime::Standard, 14400, "+04"},
      {"Iran Standard Time", ZoneTime::Standard, 12600, "+0330"},
      {"UTC-11", ZoneTime::Standard, -39600, "-11"},
      // Summer time in a zone that tz gives none (Windows' rules may differ).
      {"India Standard Time", ZoneTime::Summer, 23400, "+0630"},
      // Names that are no key: display names, in any language.
      {"Newfoundland Daylight Time", ZoneTime::Summer, -9000, "-0230"},
      {"Coordinated Universal Time", ZoneTime::Standard, 0, "+00"},
      {"Mitteleurop\xe4ische Zeit", ZoneTime::Standard, 3600, "+01"},
      {"w. europe standard time", ZoneTime::Standard, 3600, "+01"},
      {"", ZoneTime::Standard, -(3600 + 30 * 60 + 45), "-013045"},
      {"", ZoneTime::Standard, 45, "+000045"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoneWord(c.name, c.when, c.offset), c.word) << c.name;
  }
  // A text with the offset word reads back in a zone that has that offset.
  useZone("<+0530>-5:30");
  const auto t = utc(2024, 3, 1, 12, 0, 0);
  EXPECT_EQ(formatCheckTime(t), "Fri Mar 1 17:30:00 +0530 2024");
  EXPECT_EQ(parseCheckTime("Fri Mar 1 17:30:00 +0530 2024"), t);
}

TEST_F(CheckTimeTest, RejectsOtherForms) {
  useZone("UTC");
  for (const char* text :
       {"", "2023-01-09T08:05:03Z", "Mon, 09 Jan 2023 08:05:03 UTC", "Mon Jan 9 08:05:03 2023",
        "Mon Jan 9 8:5:3 UTC 2023", "Mon Jan 32 08:05:03 UTC 2023", "Mon Feb 29 08:05:03 UTC 2023",
        "Mon Jan 9 24:00:00 UTC 2023", "Mon Jan 9 08:05:03 UTC 23", "Mon January 9 08:05:03 UTC 2023",
        "Xyz Jan 9 08:05:03 UTC 2023", "Mon Jan 9 08:05:03 UTC 2023 extra", "Mon Jan 9 -1:05:03 UTC 2023",
        "Mon Jan 9 +8:05:03 UTC 2023", "Mon Jan +9 08:05:03 UTC 2023", "Mon Jan 9 08:-5:03 UTC 2023",
        "Mon Jan 9 08:05:03 UTC +202"}) {
    EXPECT_FALSE(parseCheckTime(text)) << text;
  }
}

TEST_F(CheckTimeTest, ACheckStaysFreshForLessThanTwentyFourHours) {
  useZone("Europe/Berlin");
  const auto now = Clock::from_time_t(Clock::to_time_t(Clock::now()));
  struct Case {
    std::string stamp;
    bool fresh;
  };
  const Case cases[] = {
      {formatCheckTime(now - 23h - 59min), true},
      {formatCheckTime(now - 24h), false},
      {formatCheckTime(now - 48h), false},
      {formatCheckTime(now + 5h), true},  // the clock was set back
      {"", false},
      {"yesterday", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkIsFresh(c.stamp, now), c.fresh) << c.stamp;
  }
  // Stamps beyond the clock's range stay far ahead (fresh) or far back (due).
  EXPECT_TRUE(checkIsFresh("Fri Jan 1 00:00:00 UTC 2300", now));
  EXPECT_TRUE(checkIsFresh("Fri Dec 31 23:59:59 UTC 9999", now));
  EXPECT_FALSE(checkIsFresh("Sat Jan 1 00:00:00 UTC 1000", now));
  // A future entry covers until 24 hours after it.
  EXPECT_TRUE(checkIsFresh(formatCheckTime(now + 5h), now + 28h));
  EXPECT_FALSE(checkIsFresh(formatCheckTime(now + 5h), now + 29h));
}

}  // namespace
