#include <gtest/gtest.h>

#include "updater/check_time.hpp"
#include "updater_fixture.hpp"

namespace {

using tesselctl::settings::SettingsFile;
using tesselctl::testing::readText;
using tesselctl::testing::sha256Hex;
using tesselctl::testing::UpdaterTest;
using tesselctl::testing::writeText;
using tesselctl::updater::Check;
using tesselctl::updater::Clock;
using tesselctl::updater::formatCheckTime;
using tesselctl::updater::Outcome;
using tesselctl::updater::parseCheckTime;
using namespace std::chrono_literals;

class CheckTest : public UpdaterTest {
 protected:
  CheckTest() : settingsPath_(dir_ / "cache.yaml"), settings_(settingsPath_) {
    server_.setChecksum(sha256Hex(kCurrentBuild));  // up to date unless a test says otherwise
  }
  void writeSettings(const std::string& lastCheck) {
    // The extra "other" entry lets storedStamp show that rewriting the stamp keeps unrelated
    // settings.
    writeText(settingsPath_, "other: kept\nlast_update_check: " + lastCheck + "\n");
  }
  std::string storedStamp() {
    // A second SettingsFile reads from disk, so the test sees what was saved and not what
    // settings_ holds in memory.
    SettingsFile reread(settingsPath_);
    EXPECT_TRUE(reread.read());
    EXPECT_EQ(reread.get("other"), "kept");
    return reread.get("last_update_check");
  }

  std::filesystem::path settingsPath_;
  SettingsFile settings_;
};

TEST_F(CheckTest, AFreshEntryMeansNoRequestAndNoOutput) {
  const auto now = Clock::now();
  // One stamp is a minute short of 24 hours old, the other three hours in the future; both count
  // as fresh.
  for (const auto& stamp : {formatCheckTime(now - 23h - 59min), formatCheckTime(now + 3h)}) {
    writeSettings(stamp);
    auto outcome = Check("tesselctl", settings_, env("y\n"));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::Unchanged);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(storedStamp(), stamp);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CheckTest, ADueOrUnreadableEntryIsRestampedBeforeTheUpdateRuns) {
  const auto now = Clock::from_time_t(Clock::to_time_t(Clock::now()));
  for (const auto& stamp :
       {formatCheckTime(now - 24h), formatCheckTime(now - 400h), std::string("2023-01-09 08:05"), std::string("''")}) {
    writeSettings(stamp);
    const size_t before = server_.requests().size();
    auto outcome = Check("tesselctl", settings_, env());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out_.str(), "Download URL is: " + server_.buildUrl() + "\nalready up-to-date\n") << stamp;
    EXPECT_GT(server_.requests().size(), before) << stamp;
    const auto stored = parseCheckTime(storedStamp());
    ASSERT_TRUE(stored) << stamp;
    EXPECT_GE(*stored, now);
    EXPECT_LE(*stored, Clock::now());
  }
}

TEST_F(CheckTest, AFailedUpdateStillWaitsADay) {
  std::filesystem::remove(settingsPath_);
  writeText(settingsPath_, "");
  // A broken index makes the update fail after the stamp was stored.
  server_.setIndex("{");
  auto outcome = Check("tesselctl", settings_, env());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("could not get URL: ", 0), 0u) << outcome.error();
  SettingsFile reread(settingsPath_);
  ASSERT_TRUE(reread.read());
  EXPECT_TRUE(parseCheckTime(reread.get("last_update_check")));

  const size_t before = server_.requests().size();
  // The index is still broken, so success with no new request shows that the stored stamp alone
  // held the update back.
  EXPECT_TRUE(Check("tesselctl", settings_, env()));
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(CheckTest, AnUnreadableSettingsFileStopsTheCheckBeforeAnyRequest) {
  // The null pointer stands for a missing file; the others are a list where a mapping is needed
  // and YAML that does not parse. The cast is needed because a braced list must have a single
  // element type.
  for (const char* content : {static_cast<const char*>(nullptr), "[not, a, mapping]", "a: [unclosed"}) {
    std::filesystem::remove(settingsPath_);
    if (content != nullptr) {
      writeText(settingsPath_, content);
    }
    auto outcome = Check("tesselctl", settings_, env());
    ASSERT_FALSE(outcome);
    // rfind from position 0 matches only at the start, so the rest of the message is free to vary.
    EXPECT_EQ(outcome.error().rfind("could not load the settings: ", 0), 0u) << outcome.error();
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
