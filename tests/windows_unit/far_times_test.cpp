// Times past January 2038 under the Windows C runtime, whose time_t has 32
// bits on 32-bit x86: each time the program keeps or compares works there as
// on 64-bit systems (the daily check's stamp: zone_word_test.cpp).
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "auth/cache.hpp"
#include "temp_directory.hpp"
#include "updater/release_statement.hpp"
#include "util/json.hpp"

namespace {

using namespace tesselctl;
using namespace std::chrono;

// USERPROFILE, where the token cache lives, pointed at a directory of the
// test's own for its length.
class Profile {
 public:
  explicit Profile(const std::filesystem::path& dir) {
    if (const char* before = std::getenv("USERPROFILE")) {
      before_ = before;
    }
    _wputenv_s(L"USERPROFILE", dir.c_str());
  }
  ~Profile() { _putenv_s("USERPROFILE", before_.c_str()); }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

 private:
  std::string before_;
};

TEST(FarTimes, ATokenSetExpiringIn2040ReadsBackWithItsTimes) {
  TempDirectory home;
  Profile profile(home.path());
  const auto refreshEnds = sys_days{2040y / March / 1} + 12h + 30min + 15s;
  const auto tokenEnds = sys_days{2039y / June / 1} + 1h;
  auth::Response set;
  set.RefreshToken = "refresh";
  set.RefreshExpirationTime = json::Timestamp::local(refreshEnds);
  set.AccessToken = "access";
  set.TokenExpirationTime = json::Timestamp::local(tokenEnds);
  set.IDToken = "id";
  // The ID token's "exp" decides whether the entry is usable.
  set.Claims = auth::ClaimMap{
      {"exp", json::Value(static_cast<double>(duration_cast<seconds>(refreshEnds.time_since_epoch()).count()))}};
  auth::writeCache("2040", set);

  const auto found = auth::readCache("2040");
  ASSERT_TRUE(found.response);
  EXPECT_TRUE(found.usable);
  EXPECT_EQ(found.response->RefreshExpirationTime.toSystem(), refreshEnds);
  EXPECT_EQ(found.response->TokenExpirationTime.toSystem(), tokenEnds);
  EXPECT_FALSE(found.response->refreshTokenExpired(seconds(10)));
  const auto file = auth::readCacheFile("2040");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("\"2040-03-01T12:30:15"), std::string::npos) << *file;
}

TEST(FarTimes, ReleaseTimesPast2038Compare) {
  const auto earlier = updater::readReleaseTime("2038-01-19T03:14:07Z");
  const auto later = updater::readReleaseTime("2039-01-09T08:05:03Z");
  const auto last = updater::readReleaseTime("9999-12-31T23:59:59Z");
  ASSERT_TRUE(earlier && later && last);
  EXPECT_LT(*earlier, *later);
  EXPECT_LT(*later, *last);
  EXPECT_EQ(*later, sys_days{2039y / January / 9} + 8h + 5min + 3s);
  EXPECT_GT(*later, system_clock::now());
}

}  // namespace
