// The authentication client's PKCE code flow and refresh against the real
// Keycloak (the program itself logs in with the implicit flow). A client of
// the test's own, made through the admin API, issues access tokens that
// live 12 seconds, so a cached set stops being usable (10 seconds before
// its expiry) within two seconds of its login. The user is paul of
// realm-test.json, whom no other test logs in.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "auth/cache.hpp"
#include "auth/client.hpp"
#include "file_text.hpp"
#include "loopback_port.hpp"
#include "real_keycloak.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::auth;
using namespace tesselctl::testing;

const std::vector<std::string> kScopes{"profile", "openid"};

class KeycloakCodeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("SSL_CERT_FILE", keycloak_.caFile().c_str(), 1);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    clientId_ = "short-tokens-" + name + "-" + std::to_string(::getpid());
    keycloak_.admin("POST", "/clients",
                    {{"clientId", clientId_},
                     {"publicClient", true},
                     {"standardFlowEnabled", true},
                     {"redirectUris", {"http://localhost/callback", "http://127.0.0.1/callback"}},
                     {"attributes", {{"pkce.code.challenge.method", "S256"}, {"access.token.lifespan", "12"}}}});
  }

  void TearDown() override {
    RealKeycloak::waitForBrowser(home_ / "browser.log");
    for (const char* name :
         {"BROWSER", "TESSEL_KEYCLOAK_USER", "TESSEL_KEYCLOAK_PASSWORD", "TESSEL_TEST_BROWSER_LOG"}) {
      ::unsetenv(name);
    }
  }

  // BROWSER: paul at headless Chromium, or (false) a script that only leaves a mark.
  void browser(bool person) const {
    if (person) {
      for (const auto& [name, value] : RealKeycloak::browser("paul", "paul-password", home_ / "browser.log")) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      return;
    }
    writeText(home_ / "no-browser", "#!/bin/sh\ntouch '" + (home_ / "browser-started").string() + "'\n");
    fs::permissions(home_ / "no-browser", fs::perms::owner_all);
    ::setenv("BROWSER", (home_ / "no-browser").c_str(), 1);
  }

  Client client() const {
    Client c;
    c.Flow = Flow::PKCECodeFlow;
    c.Name = clientId_;
    c.KeycloakDomain = keycloak_.url();
    c.Realm = "test";
    c.Ports = {unusedLoopbackPort()};
    return c;
  }

  // Waits until the cached set is no longer usable (at most 30 seconds).
  void waitUntilTheAccessTokenIsDue() const {
    const std::string hash = requestHash(keycloak_.url(), "test", clientId_, kScopes);
    for (int i = 0; i < 300 && readCache(hash).usable; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(readCache(hash).response) << "nothing cached";
    ASSERT_FALSE(readCache(hash).usable);
  }

  std::string browserLog() const { return "\nbrowser: " + readText(home_ / "browser.log"); }

  TempDir home_;
  RealKeycloak keycloak_;
  std::string clientId_;
};

TEST_F(KeycloakCodeFlow, LoginThenRefreshesWithoutBrowserUntilTheRealmEndsTheSession) {
  browser(true);
  auto login = client().Authenticate({"profile"});
  ASSERT_TRUE(login) << login.error() << browserLog();
  EXPECT_FALSE(login->RefreshToken.empty());
  ASSERT_NE(login->Claims->at("preferred_username").asString(), nullptr);
  EXPECT_EQ(*login->Claims->at("preferred_username").asString(), "paul");
  ASSERT_TRUE(login->Claims->contains("nonce"));

  // Due twice over: the first refresh starts from the login's set, the
  // second from a refreshed one, whose ID token Keycloak issued without "nonce".
  browser(false);
  std::string accessToken = login->AccessToken;
  for (int round = 0; round < 2; ++round) {
    waitUntilTheAccessTokenIsDue();
    auto refreshed = client().Authenticate({"profile"});
    ASSERT_TRUE(refreshed) << "refresh " << round << ": " << refreshed.error();
    EXPECT_NE(refreshed->AccessToken, accessToken);
    EXPECT_FALSE(refreshed->Claims->contains("nonce")) << "Keycloak sent a nonce on refresh";
    accessToken = refreshed->AccessToken;
  }
  EXPECT_FALSE(fs::exists(home_ / "browser-started")) << "a refresh started the browser";

  // The realm's administrator ends paul's sessions: the refresh token dies
  // with them, and the next call logs in again in the browser.
  keycloak_.admin("POST", "/users/" + keycloak_.userId("paul") + "/logout");
  waitUntilTheAccessTokenIsDue();
  RealKeycloak::waitForBrowser(home_ / "browser.log");
  fs::remove(home_ / "browser.log");
  browser(true);
  auto again = client().Authenticate({"profile"});
  ASSERT_TRUE(again) << again.error() << browserLog();
  // The login ends with the callback's POST, which may come before the browser's own last word.
  EXPECT_NE(readText(home_ / "browser.log").find("opening "), std::string::npos) << browserLog();
  EXPECT_TRUE(again->Claims->contains("nonce"));
}

}  // namespace
