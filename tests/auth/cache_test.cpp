/*
 * Checks the on-disk token cache: how a login request becomes a file name, how a token set is
 * stored under that name, and when a stored set may be used again. Cases that touch the disk go
 * through a fixture that points HOME at its own directory, because the cache path is derived from
 * HOME. A lookup gives two answers, the stored response and whether it is still usable, and the
 * cases check them separately.
 */
#include "auth/cache.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tesselctl::auth;
using tesselctl::testing::readText;
using tesselctl::testing::TempDir;
using tesselctl::testing::writeText;

using tesselctl::testing::modeOf;

namespace {

// Each case gets a HOME of its own.
class TokenCache : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HOME", home_.path().c_str(), 1); }
  fs::path cacheDir() const { return home_ / ".config" / "ombra" / "cli-auth"; }

  // A token set whose ID token expires at `exp` (a claim value).
  static Response withExp(tesselctl::json::Value exp) {
    Response r;
    r.AccessToken = "at";
    r.Claims = ClaimMap{{"exp", std::move(exp)}, {"nonce", "n"}};
    r.Scopes = std::vector<std::string>{"profile", "openid"};
    return r;
  }

  TempDir home_;
};

TEST(RequestHash, IsTheSignedCrc32OfTheRequestsJson) {
  const std::vector<std::string> scopes{"profile", "openid"};
  EXPECT_EQ((request{"https://sso.example.com", "OMBRA", "ombra-tessel-cli", scopes}.toJson()),
            R"({"KeycloakDomain":"https://sso.example.com","Realm":"OMBRA","Name":"ombra-tessel-cli",)"
            R"("Scopes":["profile","openid"]})");
  EXPECT_EQ(requestHash("https://sso.example.com", "OMBRA", "ombra-tessel-cli", scopes), "694865019");
  // The checksum is read as a signed 32-bit number, so names can start with a minus: 2349069164
  // becomes 2349069164 - 4294967296 = -1945898132.
  EXPECT_EQ(requestHash("https://sso.example.com", "OMBRA", "ombra-tessel-cli", std::nullopt), "-1945898132");
  EXPECT_EQ(requestHash("a<b", "", "", std::vector<std::string>{}), "1866133686");
  // Scope order is part of the key: the same two scopes swapped give another entry.
  EXPECT_NE(requestHash("https://sso.example.com", "OMBRA", "ombra-tessel-cli",
                        std::vector<std::string>{"openid", "profile"}),
            requestHash("https://sso.example.com", "OMBRA", "ombra-tessel-cli", scopes));
}

TEST_F(TokenCache, FirstWriteCreatesOwnerOnlyDirectoryAndFile) {
  ::umask(0);  // the modes must not depend on a lenient umask
  // Must come before the first write: a lookup without any cache directory is a plain miss.
  EXPECT_FALSE(readCache("694865019").response);
  EXPECT_EQ(absCacheDirPath().value(), cacheDir());
  EXPECT_EQ(absFilePath("-5").value(), cacheDir() / "-5");

  const Response r = withExp(4102444800);  // 2100
  writeCache("-873187034", r);
  EXPECT_EQ(modeOf(home_ / ".config"), 0700u);
  EXPECT_EQ(modeOf(cacheDir()), 0700u);
  EXPECT_EQ(modeOf(cacheDir() / "-873187034"), 0600u);
  EXPECT_EQ(readText(cacheDir() / "-873187034"), r.toJson());
  // Exactly one file: a temporary file left beside the entry would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(cacheDir()), fs::directory_iterator()), 1);

  const CacheLookup found = readCache("-873187034");
  ASSERT_TRUE(found.response);
  EXPECT_TRUE(found.usable);
  EXPECT_EQ(*found.response, r);
}

TEST_F(TokenCache, ReplacesAWholeEntry) {
  // The long entry goes first, so that overwriting without truncation would leave its tail behind
  // the short one.
  Response big = withExp(4102444800);
  big.AccessToken = std::string(10000, 'a');
  writeCache("1", big);
  const Response small = withExp(4102444801);
  writeCache("1", small);
  EXPECT_EQ(readText(cacheDir() / "1"), small.toJson());
  EXPECT_EQ(std::distance(fs::directory_iterator(cacheDir()), fs::directory_iterator()), 1);
}

TEST_F(TokenCache, DamagedEntriesCountAsNoEntry) {
  for (const char* content : {"", "not json", "{\"claims\":{\"nonce\":\"n\"}}", "{\"claims\":{\"exp\":\"4102444800\"}}",
                              "{\"claims\":null}", "{\"expiration_time\":5,\"claims\":{\"exp\":4102444800}}"}) {
    writeText(cacheDir() / "7", content);
    const CacheLookup found = readCache("7");
    EXPECT_FALSE(found.response) << content;
    EXPECT_FALSE(found.usable) << content;
  }
}

TEST_F(TokenCache, AnEntryIsUsableWhileItsIdTokenLivesMoreThanTenSeconds) {
  // The clock stands half a second past T.
  const std::int64_t t = 1700000000;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(t) + std::chrono::milliseconds(500));
  // Fractions of exp are dropped before comparing with T + 0.5: 10.9 counts as 10, leaving 9.5
  // seconds, too few; 11.9 counts as 11, leaving 10.5. 1e300 exceeds any 64-bit integer and must
  // still count as far in the future.
  const struct {
    double exp;
    bool usable;
  } cases[] = {
      {t + 10.0, false}, {t + 11.0, true}, {t - 100.0, false}, {t + 10.9, false}, {t + 11.9, true}, {1e300, true},
  };
  for (const auto& c : cases) {
    writeCache("42", withExp(c.exp));
    const CacheLookup found = readCache("42", now);
    // An expired entry is still returned; only its usable flag is false.
    ASSERT_TRUE(found.response) << c.exp;
    EXPECT_EQ(found.usable, c.usable) << std::fixed << c.exp;
  }
}

TEST_F(TokenCache, WritesFailQuietlyWhenTheDirectoryCannotBeMade) {
  // A plain file takes the place of a parent directory, so creating the cache directory fails.
  writeText(home_ / ".config" / "ombra", "a file in the way");
  writeCache("1", withExp(4102444800));
  EXPECT_FALSE(writeCacheFile("1", "{}"));
  EXPECT_FALSE(readCache("1").response);
}

}  // namespace
