#include <gtest/gtest.h>

#include "auth/provider_answers.hpp"
#include "auth/response.hpp"

using tesselctl::auth::Response;
namespace json = tesselctl::json;

namespace {

Response sample() {
  Response r;
  r.RefreshToken = "rt";
  r.RefreshExpirationTime = {1700001800, 250000000, 3600};
  r.AccessToken = "at<&>";
  r.TokenExpirationTime = {1700000300, 0, 0};
  r.IDToken = "h.p.s";
  r.Claims = tesselctl::auth::ClaimMap{
      {"nonce", "n-1"},
      {"exp", 1700000300},
      {"resource_access",
       json::Value::Object{{"cli", json::Value::Object{{"roles", json::Value::Array{"dev", "ops"}}}}}},
      {"ratio", 0.5},
      {"flag", true},
      {"none", nullptr}};
  r.Scopes = std::vector<std::string>{"profile", "openid"};
  return r;
}

TEST(ResponseJson, IsCompactOrderedAndLeavesOutEmptyTokens) {
  EXPECT_EQ(sample().toJson(),
            R"({"refresh_token":"rt","refresh_expiration_time":"2023-11-14T23:43:20.25+01:00",)"
            R"("access_token":"at\u003c\u0026\u003e","expiration_time":"2023-11-14T22:18:20Z","id_token":"h.p.s",)"
            R"("claims":{"exp":1700000300,"flag":true,"nonce":"n-1","none":null,"ratio":0.5,)"
            R"("resource_access":{"cli":{"roles":["dev","ops"]}}},"scopes":["profile","openid"]})");

  Response implicit = sample();
  implicit.RefreshToken.clear();
  implicit.RefreshExpirationTime = {};
  const std::string text = implicit.toJson();
  EXPECT_TRUE(text.starts_with(R"({"refresh_expiration_time":"0001-01-01T00:00:00Z","access_token":)")) << text;
  EXPECT_EQ(Response::fromJson(text), implicit);
  EXPECT_TRUE(Response::fromJson(text).RefreshToken.empty());

  EXPECT_EQ(Response{}.toJson(),
            R"({"refresh_expiration_time":"0001-01-01T00:00:00Z","expiration_time":"0001-01-01T00:00:00Z",)"
            R"("claims":null,"scopes":null})");
  Response emptyLists;
  emptyLists.Claims.emplace();
  emptyLists.Scopes.emplace();
  EXPECT_TRUE(emptyLists.toJson().ends_with(R"("claims":{},"scopes":[]})"));
}

TEST(ResponseJson, ReadsBackWhatItWrote) {
  const Response r = sample();
  const Response back = Response::fromJson(r.toJson());
  EXPECT_EQ(back, r);
  EXPECT_EQ(back.RefreshExpirationTime.utcOffset, 3600);
  EXPECT_EQ(back.toJson(), r.toJson());
  EXPECT_EQ(Response::fromJson(Response{}.toJson()), Response{});
}

TEST(ResponseJson, ReadingSkipsWrongKindsAndStopsAtABadTime) {
  const struct {
    const char* text;
    const char* access;   // expected AccessToken
    const char* idToken;  // expected IDToken
    bool claims;          // Claims present
    bool scopes;          // Scopes present
  } cases[] = {
      {"", "", "", false, false},
      {"not json", "", "", false, false},
      {R"(["access_token","a"])", "", "", false, false},
      {R"({"access_token":"a","id_token":"i","claims":{},"scopes":[]})", "a", "i", true, true},
      {R"({"access_token":5,"id_token":"i","claims":[1],"scopes":"openid","other":{}})", "", "i", false, false},
      {R"({"scopes":["a",1],"claims":{"exp":1},"access_token":"a"})", "a", "", true, false},
      {R"({"access_token":"a","expiration_time":null,"id_token":"i"})", "a", "i", false, false},
      {R"({"access_token":"a","expiration_time":"yesterday","id_token":"i","claims":{}})", "a", "", false, false},
      {R"({"claims":{},"refresh_expiration_time":17,"access_token":"a"})", "", "", true, false},
      {R"({"access_token":"a","claims":null,"scopes":null})", "a", "", false, false},
  };
  for (const auto& c : cases) {
    const Response r = Response::fromJson(c.text);
    EXPECT_EQ(r.AccessToken, c.access) << c.text;
    EXPECT_EQ(r.IDToken, c.idToken) << c.text;
    EXPECT_EQ(r.Claims.has_value(), c.claims) << c.text;
    EXPECT_EQ(r.Scopes.has_value(), c.scopes) << c.text;
  }
}

TEST(CodeResponse, TakesOnlyIntegersOfThirtyTwoBitsAndTextsWhereTheyBelong) {
  auto full = tesselctl::auth::decodeCodeResponse(
      R"({"access_token":"at","expires_in":300,"refresh_expires_in":1800,"refresh_token":"rt","token_type":"Bearer",)"
      R"("id_token":"h.p.s","not-before-policy":-2147483648,"session_state":"ss","scope":"openid profile",)"
      R"("error":"ignored","error_description":null})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->Token, "at");
  EXPECT_EQ(full->IDToken, "h.p.s");
  EXPECT_EQ(full->ExpiresIn, 300);
  EXPECT_EQ(full->RefreshExpiresIn, 1800);
  EXPECT_EQ(full->RefreshToken, "rt");
  EXPECT_EQ(full->NotBeforePolicy, -2147483648);
  EXPECT_EQ(full->Scope, "openid profile");
  EXPECT_EQ(full->State, "ss");
  EXPECT_EQ(full->TType, "Bearer");
  EXPECT_TRUE(full->Error.empty());

  EXPECT_TRUE(tesselctl::auth::decodeCodeResponse("null"));
  EXPECT_TRUE(tesselctl::auth::decodeCodeResponse(R"({"expires_in":2147483647})"));
  for (const char* bad : {R"({"expires_in":"300"})", R"({"expires_in":2147483648})", R"({"expires_in":1.0})",
                          R"({"refresh_expires_in":1e2})", R"({"not-before-policy":-2147483649})",
                          R"({"access_token":5})", R"({"error_description":{}})", "[]", "\"x\"", "<html>", ""}) {
    auto got = tesselctl::auth::decodeCodeResponse(bad);
    EXPECT_FALSE(got) << bad;
    if (!got) {
      EXPECT_FALSE(got.error().empty());
    }
  }
}

TEST(ImplicitResponse, TakesExpiresInOnlyAsText) {
  auto ok = tesselctl::auth::decodeImplicitResponse(
      R"({"access_token":"at","id_token":"i","session_state":"s","token_type":"bearer","expires_in":"300",)"
      R"("error":"x","state":null})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->ExpiresIn, "300");
  EXPECT_EQ(ok->Token, "at");
  EXPECT_FALSE(tesselctl::auth::decodeImplicitResponse(R"({"expires_in":300})"));
  EXPECT_FALSE(tesselctl::auth::decodeImplicitResponse(R"({"error_description":false})"));
}

}  // namespace
