#include <gtest/gtest.h>

#include "auth/cache.hpp"
#include "auth/jwks.hpp"
#include "auth/provider_answers.hpp"
#include "auth/response.hpp"
#include "authentication_fixture.hpp"
#include "loopback_port.hpp"

using namespace tesselctl::auth;
using tesselctl::testing::AuthenticationTest;
using tesselctl::testing::unusedLoopbackPort;

namespace {

constexpr const char* kRealm = "OMBRA";
constexpr const char* kClient = "ombra-tessel-cli";
// tokenAnswer() names the same scopes the other way round, "openid profile", so comparing the
// fresh set with this list also pins their order.
const std::vector<std::string> kScopes{"profile", "openid"};

class Refresh : public AuthenticationTest {
 protected:
  // The cached token set being refreshed: its refresh token lives `ttl` more seconds.
  Response old(int ttl, std::string refreshToken = "rt-1") const {
    Response r;
    r.RefreshToken = std::move(refreshToken);
    r.RefreshExpirationTime =
        tesselctl::json::Timestamp::local(std::chrono::system_clock::now() + std::chrono::seconds(ttl));
    r.AccessToken = "old-access";
    r.IDToken = "old.id.token";
    r.Claims = ClaimMap{{"nonce", "n-1"}, {"exp", static_cast<double>(nowSeconds() - 5)}};
    r.Scopes = kScopes;
    return r;
  }

  // A token-endpoint answer whose ID token carries `nonce`, or none.
  std::string tokenAnswer(const std::optional<std::string>& nonce) const {
    const std::string id =
        nonce ? signedIdToken(*nonce)
              : tesselctl::testing::signToken(key_, "RS256", tesselctl::testing::header("RS256", "k1"),
                                              R"({"sub":"u-1","exp":)" + std::to_string(nowSeconds() + 300) + "}");
    return R"({"access_token":"new-access","expires_in":300,"refresh_expires_in":1800,"refresh_token":"rt-2",)"
           R"("token_type":"Bearer","id_token":")" +
           id + R"(","not-before-policy":0,"session_state":"s","scope":"openid profile"})";
  }

  std::string tokenPath() const { return std::string("/auth/realms/") + kRealm + "/protocol/openid-connect/token"; }
};

TEST_F(Refresh, ExchangesTheRefreshTokenAndCachesTheNewSet) {
  provider_.setTokenAnswer(200, tokenAnswer("n-1"));
  const Response before = old(60);
  // Refresh is called on a const set; this copy lets the test show that the set compares equal
  // afterwards, so the new values arrive only in the returned one.
  const Response kept = before;
  auto fresh = before.Refresh(provider_.domain(), kRealm, kClient, kClient);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(before, kept);
  EXPECT_EQ(fresh->AccessToken, "new-access");
  EXPECT_EQ(fresh->RefreshToken, "rt-2");
  EXPECT_EQ(fresh->Scopes, kScopes);
  // The answer grants 1800 seconds, so the token is still good 1700 seconds ahead and expired 1900
  // seconds ahead. The 100 seconds on either side absorb the time the test itself takes.
  EXPECT_FALSE(fresh->refreshTokenExpired(std::chrono::seconds(1700)));
  EXPECT_TRUE(fresh->refreshTokenExpired(std::chrono::seconds(1900)));

  const auto log = provider_.requests();
  // Two requests are expected, the token exchange first and then the key set for checking the new
  // ID token. The size is asserted because the lines below index into the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, tokenPath());
  EXPECT_EQ(log[0].contentType, "application/x-www-form-urlencoded");
  // The body is compared as one string, so the order of the form fields is part of the
  // expectation.
  EXPECT_EQ(log[0].body, "client_id=ombra-tessel-cli&grant_type=refresh_token&refresh_token=rt-1");
  EXPECT_EQ(log[1].path, std::string("/auth/realms/") + kRealm + "/protocol/openid-connect/certs");

  // The key that the authentication flow computes for the same request finds it.
  const CacheLookup found = readCache(requestHash(provider_.domain(), kRealm, kClient, kScopes));
  ASSERT_TRUE(found.response);
  EXPECT_TRUE(found.usable);
  EXPECT_EQ(*found.response, *fresh);
}

TEST_F(Refresh, SendsNothingWithoutAUsableRefreshToken) {
  // The second case still has five seconds to live and is refused like the one that ended a minute
  // ago, so Refresh keeps a margin before the real expiry. An empty token has its own message even
  // though its lifetime is ample.
  const struct {
    Response r;
    const char* error;
  } cases[] = {
      {old(3600, ""), "no refresh token found"},
      {old(5), "refresh token expired"},
      {old(-60), "refresh token expired"},
  };
  for (const auto& c : cases) {
    auto got = c.r.Refresh(provider_.domain(), kRealm, kClient, kClient);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // One check after the loop covers the three cases, since a request sent by any of them would
  // still be in the log.
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(Refresh, LeavesClientIdOutWhenEmpty) {
  provider_.setTokenAnswer(200, tokenAnswer("n-1"));
  // The empty fourth argument is what drops client_id; the third stays kClient. The token "a b&c"
  // must arrive as "a+b%26c", because a bare & would end the field and start another.
  ASSERT_TRUE(old(60, "a b&c").Refresh(provider_.domain(), kRealm, kClient, ""));
  EXPECT_EQ(provider_.requests().at(0).body, "grant_type=refresh_token&refresh_token=a+b%26c");
}

TEST_F(Refresh, ReportsRefusalsAndCachesNothing) {
  const std::string notJson = "<html>bad gateway</html>";
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Token is not active"})",
       "keycloak returned with an error: Token is not active"},
      {502, notJson, decodeCodeResponse(notJson).error()},
      {200, tokenAnswer("n-2"), "invalid nonce"},
      {200, R"({"expires_in":"300"})", decodeCodeResponse(R"({"expires_in":"300"})").error()},
  };
  for (const auto& c : cases) {
    provider_.setTokenAnswer(c.status, c.body);
    auto got = old(60).Refresh(provider_.domain(), kRealm, kClient, kClient);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_FALSE(readCache(requestHash(provider_.domain(), kRealm, kClient, kScopes)).response);

  Response numberNonce = old(60);
  (*numberNonce.Claims)["nonce"] = 5.0;
  provider_.setTokenAnswer(200, tokenAnswer("n-1"));
  EXPECT_EQ(numberNonce.Refresh(provider_.domain(), kRealm, kClient, kClient).error(), "unexpected token format");
  Response noClaims = old(60);
  noClaims.Claims.reset();
  EXPECT_EQ(noClaims.Refresh(provider_.domain(), kRealm, kClient, kClient).error(), "unexpected token format");

  provider_.setKeySet(404, "{}");
  EXPECT_EQ(old(60).Refresh(provider_.domain(), kRealm, kClient, kClient).error(),
            "failed to fetch remote JWK (status != 200)");
}

// Keycloak 25 and later issue the refreshed ID token without "nonce". Such a
// token is taken, and so is its own successor; a nonce that is there must
// still be the login's, also after a refresh that dropped it.
TEST_F(Refresh, TakesARefreshedIdTokenWithoutNonceAndRefusesAnotherNonce) {
  provider_.setTokenAnswer(200, tokenAnswer(std::nullopt));
  auto first = old(60).Refresh(provider_.domain(), kRealm, kClient, kClient);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->Claims->contains("nonce"));
  EXPECT_EQ(first->AccessToken, "new-access");

  const Response refreshedBefore = *first;
  auto second = refreshedBefore.Refresh(provider_.domain(), kRealm, kClient, kClient);
  ASSERT_TRUE(second) << second.error();

  const struct {
    Response from;
    std::optional<std::string> nonce;
  } refused[] = {{old(60), "n-2"}, {old(60), ""}, {refreshedBefore, "n-1"}};
  for (const auto& c : refused) {
    provider_.setTokenAnswer(200, tokenAnswer(c.nonce));
    auto got = c.from.Refresh(provider_.domain(), kRealm, kClient, kClient);
    ASSERT_FALSE(got) << *c.nonce;
    EXPECT_EQ(got.error(), "invalid nonce");
  }
}

TEST_F(Refresh, ReportsATransportFailureWithItsCause) {
  auto got = old(60).Refresh("https://127.0.0.1:" + std::to_string(unusedLoopbackPort()), kRealm, kClient, kClient);
  ASSERT_FALSE(got);
  // Only the prefix is fixed; what follows is the cause reported by the transport, which can
  // differ between systems.
  EXPECT_TRUE(got.error().starts_with("refresh request failed: ")) << got.error();
}

TEST_F(Refresh, KeySetFetchReportsStatusAndTransportFailures) {
  auto ok = getKeycloakJwks(provider_.domain(), kRealm);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->keys.size(), 1u);
  // The 404 carries a well-formed key set, so the error can only stem from the status. The next
  // body turns this round: the status is 200, but the JSON is an array instead of an object.
  provider_.setKeySet(404, R"({"keys":[]})");
  EXPECT_EQ(getKeycloakJwks(provider_.domain(), kRealm).error(), "failed to fetch remote JWK (status != 200)");
  provider_.setKeySet(200, "[]");
  EXPECT_TRUE(getKeycloakJwks(provider_.domain(), kRealm).error().starts_with("failed to unmarshal JWK: "));
  // A body that breaks off after the status line is a failed read, not a
  // failed fetch.
  provider_.breakOffKeySet(R"({"keys":[)", 4096);
  EXPECT_EQ(getKeycloakJwks(provider_.domain(), kRealm).error(), "failed to read JWK HTTP response body");
  auto down = getKeycloakJwks("https://127.0.0.1:" + std::to_string(unusedLoopbackPort()), kRealm);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("failed to fetch remote JWK: ")) << down.error();
}

// The refresh token and the key set never travel over plain http, whatever
// the provider redirects to.
TEST_F(Refresh, NeitherEndpointFollowsARedirectToPlainHttp) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/elsewhere";
  const std::string refusal = ": refused to follow the redirect from ";
  provider_.redirectToken(plain);
  auto token = old(60).Refresh(provider_.domain(), kRealm, kClient, kClient);
  ASSERT_FALSE(token);
  // The whole message is pinned in two halves: method and full URL of the original request up to
  // the refusal, then the redirect target and the reason. An attempted connection to the plain
  // address would give a different text.
  EXPECT_TRUE(token.error().starts_with("refresh request failed: POST " + provider_.domain() + tokenPath() + refusal))
      << token.error();
  EXPECT_TRUE(token.error().ends_with(" to " + plain + ": a request made over https follows https redirects only"))
      << token.error();

  // The key set is fetched directly here, because a Refresh would already stop at the redirected
  // token endpoint and never ask for the keys.
  provider_.redirectKeySet(plain);
  auto keys = getKeycloakJwks(provider_.domain(), kRealm);
  ASSERT_FALSE(keys);
  EXPECT_TRUE(keys.error().starts_with("failed to fetch remote JWK: GET ")) << keys.error();
  EXPECT_NE(keys.error().find(refusal), std::string::npos) << keys.error();
  EXPECT_EQ(provider_.requests().size(), 2u);  // nothing reached the plain address
}

}  // namespace
