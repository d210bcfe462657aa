// Authenticate: the cache first, then a refresh, then the browser login; the
// record's defaults and the normalised domain.

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "auth/cache.hpp"
#include "auth/client.hpp"
#include "authentication_fixture.hpp"
#include "tesselctl/config.hpp"

using namespace tesselctl::auth;
using namespace tesselctl::testing;

namespace {

const std::vector<std::string> kScopes{"profile", "openid"};

TEST(EnsureOpenIdScope, IsAppendedOnlyWhenNoElementIsExactlyOpenid) {
  using List = std::vector<std::string>;
  const struct {
    List in, out;
  } cases[] = {
      {{"profile"}, {"profile", "openid"}},
      {{"openid", "profile"}, {"openid", "profile"}},
      {{}, {"openid"}},
      {{"OpenID"}, {"OpenID", "openid"}},
      {{"profile", "profile"}, {"profile", "profile", "openid"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ensureOpenIdScopeIsPresent(c.in), c.out);
  }
}

class Authenticate : public AuthenticationTest {
 protected:
  void SetUp() override {
    AuthenticationTest::SetUp();
    // A browser that would leave a trace if the login ever started it.
    useBrowser(home_ / "browser", "#!/bin/sh\ntouch '" + (home_ / "browser-started").string() + "'\n");
  }

  // A token set as the cache keeps it, its ID token expiring in `ttl` seconds.
  Response cached(int ttl, std::string refreshToken = "") const {
    Response r;
    r.RefreshToken = std::move(refreshToken);
    if (!r.RefreshToken.empty()) {
      r.RefreshExpirationTime =
          tesselctl::json::Timestamp::local(std::chrono::system_clock::now() + std::chrono::seconds(1800));
    }
    r.AccessToken = "cached-access";
    r.IDToken = "cached.id.token";
    r.Claims = ClaimMap{{"nonce", "n-1"}, {"exp", static_cast<double>(nowSeconds() + ttl)}};
    r.Scopes = kScopes;
    return r;
  }

  Client client() const {
    Client c;
    c.Name = "ombra-tessel-cli";
    c.KeycloakDomain = provider_.domain();
    c.Realm = "OMBRA";
    return c;
  }

  bool browserStarted() const { return std::filesystem::exists(home_ / "browser-started"); }

  // An expired cached set with a refresh token; the provider answers the
  // refresh with a new set holding `idToken`. The call is served from that
  // set, with no browser.
  void expectRefreshedWith(const std::string& idToken) {
    writeCache(requestHash(provider_.domain(), "OMBRA", "ombra-tessel-cli", kScopes), cached(-60, "rt-1"));
    provider_.setTokenAnswer(200, R"({"access_token":"fresh","expires_in":300,"refresh_expires_in":1800,)"
                                  R"("refresh_token":"rt-2","token_type":"Bearer","id_token":")" +
                                      idToken + R"("})");
    Client c = client();
    auto got = c.Authenticate({"profile"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->AccessToken, "fresh");
    EXPECT_FALSE(browserStarted());
  }
};

TEST_F(Authenticate, AUsableCachedSetIsReturnedWithoutAnyRequest) {
  // Keyed by the normalised domain, the default realm and the scopes with
  // "openid" added, which the record then holds.
  const std::string bare = provider_.domain().substr(std::string("https://").size());
  writeCache(requestHash(provider_.domain(), tesselctl::config::kKeycloakRealm, "ombra-tessel-cli", kScopes),
             cached(300));
  Client c = client();
  c.KeycloakDomain = bare;
  c.Realm = "";
  ::testing::internal::CaptureStdout();
  auto got = c.Authenticate({"profile"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "cached-access");
  EXPECT_EQ(c.KeycloakDomain, provider_.domain());
  EXPECT_EQ(c.Realm, tesselctl::config::kKeycloakRealm);
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_FALSE(browserStarted());
}

TEST_F(Authenticate, AnExpiredSetIsRefreshed) { expectRefreshedWith(signedIdToken("n-1")); }

// What a Keycloak realm serves: an encryption key and an EdDSA key beside the
// signing key, and a refreshed ID token without "nonce". The refresh serves
// the call, with no browser.
TEST_F(Authenticate, AnExpiredSetIsRefreshedAtARealmWithKeysForOtherUses) {
  provider_.setKeySet(200, keySet({R"({"kty":"RSA","kid":"enc","use":"enc","alg":"RSA-OAEP","n":"AQAB","e":"AQAB"})",
                                   R"({"kty":"OKP","kid":"ed","crv":"Ed25519","x":"AA"})", key_.jwk("k1")}));
  expectRefreshedWith(signToken(key_, "RS256", header("RS256", "k1"),
                                R"({"sub":"u-1","exp":)" + std::to_string(nowSeconds() + 300) + "}"));
}

TEST_F(Authenticate, AnExpiredSetWithoutRefreshTokenLeadsToTheLogin) {
  writeCache(requestHash(provider_.domain(), "OMBRA", "ombra-tessel-cli", kScopes), cached(-60));
  Client c = client();  // no ports: the login fails at once, after the key set
  auto got = c.Authenticate({"profile"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no port provided");
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_TRUE(provider_.requests()[0].path.ends_with("/certs"));
}

TEST_F(Authenticate, FailuresBeforeTheLoginOpenNoBrowser) {
  provider_.setKeySet(500, "{}");
  Client c = client();
  c.Ports = {0};
  EXPECT_EQ(c.Authenticate({"profile"}).error(), "failed to fetch remote JWK (status != 200)");

  // Plain http to another machine is refused even when the cache holds a
  // usable entry for it.
  Client insecure = client();
  insecure.KeycloakDomain = "http://login.example";
  insecure.Insecure = true;
  writeCache(requestHash("http://login.example", "OMBRA", "ombra-tessel-cli", std::vector<std::string>{"openid"}),
             cached(300));
  EXPECT_EQ(insecure.Authenticate({}).error(), "insecure (http) can only be used on localhost");
  EXPECT_FALSE(browserStarted());
}

// Token sets in memory: the test double of the token store.
class MemoryTokenStore final : public TokenStore {
 public:
  std::optional<Response> find(std::string_view key) const override {
    const auto it = sets.find(key);
    return it == sets.end() ? std::nullopt : std::optional<Response>(it->second);
  }
  void keep(std::string_view key, const Response& tokens) override { sets.insert_or_assign(std::string(key), tokens); }
  std::expected<void, std::string> forget(std::string_view key) override {
    sets.erase(std::string(key));
    return {};
  }
  std::map<std::string, Response, std::less<>> sets;
};

// A login without a browser: gives `tokens` and keeps them as a login does.
class RecordedLogin final : public LoginStep {
 public:
  explicit RecordedLogin(Response tokens) : tokens_(std::move(tokens)) {}
  std::expected<Response, std::string> logIn(const LoginInputs& in) override {
    seen.push_back(in);
    in.store->keep(in.hash, tokens_);
    return tokens_;
  }
  std::vector<LoginInputs> seen;

 private:
  Response tokens_;
};

// The store and the login step a record is given are the only ones used:
// the login's set is kept in that store and served from it next time, a
// refreshed set lands there too, and the user's file cache stays empty.
TEST_F(Authenticate, UsesTheStoreAndTheLoginStepItIsGiven) {
  MemoryTokenStore store;
  Response fromLogin = cached(300);
  fromLogin.AccessToken = "from-login";
  RecordedLogin login(fromLogin);
  Client c = client();
  c.Store = &store;
  c.Login = &login;
  const std::string key = requestHash(provider_.domain(), "OMBRA", "ombra-tessel-cli", kScopes);

  auto first = c.Authenticate({"profile"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->AccessToken, "from-login");
  ASSERT_EQ(login.seen.size(), 1u);
  EXPECT_EQ(login.seen[0].hash, key);
  EXPECT_EQ(login.seen[0].scopes, kScopes);
  EXPECT_EQ(login.seen[0].store, &store);
  auto second = c.Authenticate({"profile"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->AccessToken, "from-login");
  EXPECT_EQ(login.seen.size(), 1u);

  store.keep(key, cached(-60, "rt-1"));
  provider_.setTokenAnswer(200, R"({"access_token":"fresh","expires_in":300,"refresh_expires_in":1800,)"
                                R"("refresh_token":"rt-2","token_type":"Bearer","id_token":")" +
                                    signedIdToken("n-1") + R"("})");
  auto refreshed = c.Authenticate({"profile"});
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(refreshed->AccessToken, "fresh");
  EXPECT_EQ(store.sets.at(key).AccessToken, "fresh");
  EXPECT_EQ(login.seen.size(), 1u);

  EXPECT_FALSE(readCache(key).response);
  EXPECT_FALSE(browserStarted());
}

// The cache-only question ("who is logged in") never reaches the network:
// a usable set is given, an expired one is not refreshed, plain http to
// another machine is never usable; Forget removes the set from the file
// cache, and forgetting nothing is no error.
TEST_F(Authenticate, CachedAsksTheStoreAloneAndForgetRemovesTheSet) {
  const std::string key = requestHash(provider_.domain(), "OMBRA", "ombra-tessel-cli", kScopes);
  Client c = client();
  EXPECT_FALSE(c.Cached({"profile"}));

  writeCache(key, cached(300));
  Client bare = client();
  bare.KeycloakDomain = provider_.domain().substr(std::string("https://").size());
  const auto found = bare.Cached({"profile"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->AccessToken, "cached-access");
  EXPECT_EQ(bare.KeycloakDomain, provider_.domain());

  writeCache(key, cached(-60, "rt-1"));
  EXPECT_FALSE(c.Cached({"profile"}));
  EXPECT_TRUE(readCache(key).response);

  Client insecure = client();
  insecure.KeycloakDomain = "http://login.example";
  insecure.Insecure = true;
  writeCache(requestHash("http://login.example", "OMBRA", "ombra-tessel-cli", kScopes), cached(300));
  EXPECT_FALSE(insecure.Cached({"profile"}));
  EXPECT_TRUE(provider_.requests().empty());

  ASSERT_TRUE(c.Forget({"profile"}));
  EXPECT_FALSE(readCache(key).response);
  EXPECT_TRUE(c.Forget({"profile"}));
  EXPECT_FALSE(browserStarted());
}

// Whether a call goes on without a new login (whoami), and what logout would
// remove: both read the store alone. A set whose ID token has expired still
// counts while its refresh token lives; Kept gives any set kept.
TEST_F(Authenticate, LoggedInCountsARefreshableSetAndKeptAnySet) {
  const std::string key = requestHash(provider_.domain(), "OMBRA", "ombra-tessel-cli", kScopes);
  Response refreshExpired = cached(-60, "rt-1");
  refreshExpired.RefreshExpirationTime =
      tesselctl::json::Timestamp::local(std::chrono::system_clock::now() + std::chrono::seconds(5));
  const struct {
    std::optional<Response> kept;
    bool loggedIn;
  } cases[] = {
      {std::nullopt, false},   {cached(300), true}, {cached(-60, "rt-1"), true},  // a refresh renews it
      {cached(-60), false},                                                       // no refresh token
      {refreshExpired, false},                                                    // within 10 seconds of its end
  };
  for (const auto& c : cases) {
    Client client_ = client();
    if (c.kept) {
      writeCache(key, *c.kept);
    } else {
      ASSERT_TRUE(client_.Forget({"profile"}));
    }
    const auto loggedIn = client_.LoggedIn({"profile"});
    EXPECT_EQ(loggedIn.has_value(), c.loggedIn) << (c.kept ? c.kept->toJson() : "none");
    if (loggedIn) {
      EXPECT_EQ(*loggedIn, *c.kept);
    }
    const auto kept = client_.Kept({"profile"});
    EXPECT_EQ(kept.has_value(), c.kept.has_value());
  }
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_FALSE(browserStarted());
}

}  // namespace
