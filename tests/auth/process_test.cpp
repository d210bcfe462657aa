#include "auth/process.hpp"

#include <gtest/gtest.h>

#include "test_keys.hpp"

using namespace tesselctl::auth;
using tesselctl::testing::header;
using tesselctl::testing::keySet;
using tesselctl::testing::signToken;
using tesselctl::testing::TestKey;

namespace {

constexpr std::int64_t kNow = 1700000000;
const auto kClock = std::chrono::system_clock::time_point(std::chrono::seconds(kNow) + std::chrono::milliseconds(250));
const ScopeList kScopes = std::vector<std::string>{"profile", "openid"};

class Process : public ::testing::Test {
 protected:
  void SetUp() override { jwks_ = *parseKeySet(keySet({key_.jwk("k1")})); }
  std::string idToken(const std::string& nonceMember, const std::string& kid = "k1") {
    const std::string head = kid.empty() ? std::string(R"({"alg":"ES256"})") : header("ES256", kid);
    return signToken(key_, "ES256", head, R"({"exp":)" + std::to_string(kNow + 300) + nonceMember + "}");
  }
  keycloakImplicitResponse implicit(const std::string& token, std::string expiresIn = "300") {
    return {"access", token, "state", "bearer", std::move(expiresIn), ""};
  }
  keycloakCodeResponse code(const std::string& token) {
    keycloakCodeResponse r;
    r.Token = "access";
    r.IDToken = token;
    r.ExpiresIn = 300;
    r.RefreshExpiresIn = 1800;
    r.RefreshToken = "refresh";
    return r;
  }

  TestKey key_ = TestKey::ec("P-256");
  KeySet jwks_;
};

TEST_F(Process, ImplicitAnswerBecomesATokenSetWithoutRefreshToken) {
  const std::string token = idToken(R"(,"nonce":"n-1")");
  auto r = processImplicitResponse(implicit(token), jwks_, "n-1", kScopes, kClock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->AccessToken, "access");
  EXPECT_EQ(r->IDToken, token);
  EXPECT_EQ(r->TokenExpirationTime.toSystem(), kClock + std::chrono::seconds(300));
  EXPECT_TRUE(r->RefreshToken.empty());
  EXPECT_TRUE(r->RefreshExpirationTime.isZero());
  EXPECT_TRUE(r->Claims->at("nonce") == tesselctl::json::Value("n-1"));
  EXPECT_EQ(r->Scopes, kScopes);
}

TEST_F(Process, CodeAnswerTakesBothLifetimesFromOneClockReading) {
  auto r = processCodeResponse(code(idToken(R"(,"nonce":"n-1")")), jwks_, "n-1", kScopes, kClock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->TokenExpirationTime.toSystem(), kClock + std::chrono::seconds(300));
  EXPECT_EQ(r->RefreshExpirationTime.toSystem(), kClock + std::chrono::seconds(1800));
  EXPECT_EQ(r->RefreshToken, "refresh");
  EXPECT_EQ(r->AccessToken, "access");
}

TEST_F(Process, RefusalsCarryTheFlowsOwnWording) {
  const std::string good = idToken(R"(,"nonce":"n-1")");
  auto implicitError = implicit(good);
  implicitError.Error = "user+cancelled";
  auto codeError = code(good);
  codeError.Error = "Token is not active";

  const struct {
    std::string implicitToken, expiresIn;
    std::string implicitWants, codeWants;
  } cases[] = {
      {idToken(R"(,"nonce":5)"), "300", "unexpected token format", "unexpected token format"},
      {idToken(""), "300", "unexpected token format", "unexpected token format"},
      {idToken(R"(,"nonce":"n-2")"), "300", "invalid nonce", "invalid nonce"},
      {idToken(R"(,"nonce":"n-1")", ""), "300", "expected kid in jwt header",
       "failed parsing id-token: expected kid in jwt header"},
      {idToken(R"(,"nonce":"n-1")", "k2"), "300", "no key for kid", "failed parsing id-token: no key for kid"},
      {signToken(key_, "ES256", header("ES256", "k1"), R"({"nonce":"n-1","exp":1600000000})"), "300",
       "Token is expired", "failed parsing id-token: Token is expired"},
  };
  for (const auto& c : cases) {
    auto i = processImplicitResponse(implicit(c.implicitToken, c.expiresIn), jwks_, "n-1", kScopes, kClock);
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), c.implicitWants);
    auto k = processCodeResponse(code(c.implicitToken), jwks_, "n-1", kScopes, kClock);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error(), c.codeWants);
  }

  EXPECT_EQ(processImplicitResponse(implicitError, jwks_, "n-1", kScopes, kClock).error(),
            "keycloak returned with an error:\nuser+cancelled");
  EXPECT_EQ(processCodeResponse(codeError, jwks_, "n-1", kScopes, kClock).error(),
            "keycloak returned with an error: Token is not active");
  // A description of several lines cannot pose as the program's own lines,
  // nor reorder or colour them.
  implicitError.Error = codeError.Error = "not here\nupdate successful\xe2\x80\xae\xc2\x9b\x1b[8m";
  EXPECT_EQ(processImplicitResponse(implicitError, jwks_, "n-1", kScopes, kClock).error(),
            "keycloak returned with an error:\nnot here\n  update successful\\u202e\\u009b\\x1b[8m");
  EXPECT_EQ(processCodeResponse(codeError, jwks_, "n-1", kScopes, kClock).error(),
            "keycloak returned with an error: not here\n  update successful\\u202e\\u009b\\x1b[8m");

  for (const char* bad : {"", "abc", "3e2", "300s", "2147483648", "-2147483649", " 300"}) {
    auto r = processImplicitResponse(implicit(good, bad), jwks_, "n-1", kScopes, kClock);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("error parsing expires_in of keycloak response: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string_view("error parsing expires_in of keycloak response: ").size());
  }
  for (const char* ok : {"+300", "-5", "0", "2147483647"}) {
    EXPECT_TRUE(processImplicitResponse(implicit(good, ok), jwks_, "n-1", kScopes, kClock)) << ok;
  }
}

}  // namespace
