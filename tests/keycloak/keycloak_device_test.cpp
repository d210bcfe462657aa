// The device login of the authentication client against the real Keycloak:
// a person at headless Chromium types the printed user code on Keycloak's
// own device page, logs in and answers its question. Each test makes a
// client of its own through the admin API (the device grant enabled, PKCE
// required, access tokens that live 12 seconds, so a cached set is due for a
// refresh within two seconds); the users are dora and dave of
// realm-test.json, whom no other test logs in.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <regex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "auth/cache.hpp"
#include "auth/client.hpp"
#include "auth/device_login.hpp"
#include "file_text.hpp"
#include "real_keycloak.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::auth;
using namespace tesselctl::testing;
using namespace std::chrono_literals;

const std::vector<std::string> kScopes{"profile", "openid"};

// Standard output while a login runs, as the user's terminal would show it,
// readable from another thread.
class Terminal : public std::streambuf {
 public:
  Terminal() : saved_(std::cout.rdbuf(this)) {}
  ~Terminal() override { std::cout.rdbuf(saved_); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(mutex_);
      text_ += traits_type::to_char_type(c);
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::streambuf* saved_;
  mutable std::mutex mutex_;
  std::string text_;
};

class KeycloakDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("SSL_CERT_FILE", keycloak_.caFile().c_str(), 1);
    ::unsetenv("BROWSER");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    clientId_ = "device-" + name + "-" + std::to_string(::getpid());
    keycloak_.admin("POST", "/clients",
                    {{"clientId", clientId_},
                     {"publicClient", true},
                     {"standardFlowEnabled", false},
                     {"attributes",
                      {{"pkce.code.challenge.method", "S256"},
                       {"access.token.lifespan", "12"},
                       {"oauth2.device.authorization.grant.enabled", "true"},
                       {"oauth2.device.polling.interval", "1"}}}});
  }

  Client client(const std::string& id = "") {
    Client c;
    c.Name = id.empty() ? clientId_ : id;
    c.KeycloakDomain = keycloak_.url();
    c.Realm = "test";
    c.Login = &device_;
    return c;
  }

  // Authenticate as `client` with `user` at the browser answering `answer`
  // once the code is printed; with an empty `user` nobody answers.
  std::expected<Response, std::string> login(Client c, const std::string& user, const std::string& answer = "yes") {
    Terminal terminal;
    std::atomic<bool> done{false};
    std::thread person([&] {
      const std::regex shown("To log in, open (\\S+) in a web browser on any device and enter the code (\\S+)\n");
      std::smatch found;
      std::string text;
      for (int i = 0; i < 600 && !done && !std::regex_search(text = terminal.text(), found, shown); ++i) {
        std::this_thread::sleep_for(50ms);
      }
      printed_ = text;
      if (user.empty() || found.empty()) return;
      browserStatus_ =
          RealKeycloak::answerDeviceLogin(found[1], found[2], user, user + "-password", answer, home_ / "browser.log");
    });
    auto got = c.Authenticate({"profile"});
    done = true;
    person.join();
    return got;
  }

  std::string browserLog() const {
    return "\nprinted: " + printed_ +
           "\nbrowser: " + (fs::exists(home_ / "browser.log") ? readText(home_ / "browser.log") : "");
  }

  TempDir home_;
  DeviceLoginStep device_{std::cout};
  RealKeycloak keycloak_;
  std::string clientId_;
  std::string printed_;
  int browserStatus_ = -1;
};

// Approved on the device page: a verified set (Keycloak's PKCE check passed,
// no nonce in its ID token), in the cache, and refreshed without any device
// request once it is due, twice over.
TEST_F(KeycloakDevice, ApprovedOnTheDevicePageThenRefreshed) {
  auto got = login(client(), "dora");
  ASSERT_TRUE(got) << got.error() << browserLog();
  EXPECT_EQ(browserStatus_, 0) << browserLog();
  EXPECT_NE(browserLog().find("Device Login Successful"), std::string::npos) << browserLog();
  EXPECT_NE(printed_.find(keycloak_.url() + "/auth/realms/test/device"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("\nor open " + keycloak_.url() + "/auth/realms/test/device?user_code="), std::string::npos)
      << printed_;
  EXPECT_EQ(got->Claims->at("preferred_username"), tesselctl::json::Value("dora"));
  EXPECT_FALSE(got->Claims->contains("nonce"));
  EXPECT_FALSE(got->RefreshToken.empty());
  const std::string hash = requestHash(keycloak_.url(), "test", clientId_, kScopes);
  ASSERT_TRUE(readCache(hash).response);
  EXPECT_EQ(*readCache(hash).response, *got);

  std::string accessToken = got->AccessToken;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300 && readCache(hash).usable; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(readCache(hash).usable);
    auto refreshed = login(client(), "");
    ASSERT_TRUE(refreshed) << "refresh " << round << ": " << refreshed.error();
    EXPECT_EQ(printed_, "") << "a refresh asked for a device code";
    EXPECT_NE(refreshed->AccessToken, accessToken);
    accessToken = refreshed->AccessToken;
  }
}

TEST_F(KeycloakDevice, RefusedOnTheDevicePage) {
  auto got = login(client(), "dave", "no");
  ASSERT_FALSE(got) << browserLog();
  EXPECT_EQ(got.error(), "the login was denied at the identity provider") << browserLog();
  EXPECT_EQ(browserStatus_, 0) << browserLog();
  EXPECT_NE(browserLog().find("answered no"), std::string::npos) << browserLog();
  EXPECT_FALSE(readCache(requestHash(keycloak_.url(), "test", clientId_, kScopes)).response);
}

// The realm's client whose codes live three seconds: nobody types the code.
TEST_F(KeycloakDevice, ACodeNobodyTypesExpires) {
  auto got = login(client("ombra-tessel-cli-short-code"), "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the code expired before the login was approved; run the command again for a new one");
}

// A client without the device grant: Keycloak's own words.
TEST_F(KeycloakDevice, AClientWithoutTheGrantIsRefused) {
  keycloak_.admin("POST", "/clients", {{"clientId", clientId_ + "-none"}, {"publicClient", true}});
  auto got = login(client(clientId_ + "-none"), "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("the identity provider refused the device login: ")) << got.error();
  EXPECT_NE(got.error().find("Device Authorization Grant"), std::string::npos) << got.error();
}

}  // namespace
