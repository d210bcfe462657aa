#include "auth/domain.hpp"

#include <gtest/gtest.h>

#include "net/url.hpp"

using tesselctl::auth::HttpOnly;
using tesselctl::auth::secureDomain;

namespace {

constexpr const char* kInsecure = "insecure (http) can only be used on localhost";

TEST(SecureDomain, NormalisesAndAcceptsHttpOnlyForThisMachine) {
  const struct {
    const char* in;
    HttpOnly httpOnly;
    const char* out;  // nullptr: refused as insecure
  } cases[] = {
      {"localhost:8443", HttpOnly::No, "https://localhost:8443"},
      {"http://localhost:8443", HttpOnly::No, "https://localhost:8443"},
      {"https://sso.example.com/base", HttpOnly::No, "https://sso.example.com/base"},
      {"sso.example.com", HttpOnly::No, "https://sso.example.com"},
      {"http://sso.example.com", HttpOnly::No, "https://sso.example.com"},
      {"localhost:8080", HttpOnly::Yes, "http://localhost:8080"},
      {"localhost", HttpOnly::Yes, "http://localhost"},
      {"http://127.0.0.1:8080", HttpOnly::Yes, "http://127.0.0.1:8080"},
      {"http://[::1]:8080", HttpOnly::Yes, "http://[::1]:8080"},
      {"sso.example.com", HttpOnly::Yes, nullptr},
      {"http://sso.example.com", HttpOnly::Yes, nullptr},
      // The plain-http exception is for this machine only, not for any host
      // whose name merely begins with "localhost".
      {"localhost.attacker.example", HttpOnly::Yes, nullptr},
      {"http://localhost.attacker.example:8080", HttpOnly::Yes, nullptr},
      {"http://localhostx:8080", HttpOnly::Yes, nullptr},
      {"http://127.0.0.2:8080", HttpOnly::Yes, nullptr},
  };
  for (const auto& c : cases) {
    auto got = secureDomain(c.in, c.httpOnly);
    if (c.out != nullptr) {
      ASSERT_TRUE(got) << c.in << ": " << got.error();
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got) << c.in << " gave " << *got;
      EXPECT_EQ(got.error(), kInsecure) << c.in;
    }
  }
}

TEST(SecureDomain, PassesTheParsersErrorOn) {
  // A port above 65535, a space in the host and an empty host. These must fail as malformed input,
  // with a message other than the one about plain http.
  for (const char* bad : {"localhost:99999", "https://exa mple.com", "https://"}) {
    auto got = secureDomain(bad, HttpOnly::No);
    ASSERT_FALSE(got) << bad;
    EXPECT_FALSE(got.error().empty());
    EXPECT_NE(got.error(), kInsecure);
  }
}

TEST(Endpoints, AppendTheRealmVerbatim) {
  EXPECT_EQ(tesselctl::auth::endpointBase("https://sso.example.com", "OMBRA"),
            "https://sso.example.com/auth/realms/OMBRA/protocol/openid-connect");
  // The space in the realm shows that nothing is escaped at this step.
  EXPECT_EQ(tesselctl::auth::tokenEndpoint("https://h", "a b"),
            "https://h/auth/realms/a b/protocol/openid-connect/token");
  EXPECT_EQ(tesselctl::auth::keySetEndpoint("https://h", "r"), "https://h/auth/realms/r/protocol/openid-connect/certs");
  EXPECT_EQ(tesselctl::auth::authorizationEndpoint("https://h", "r"),
            "https://h/auth/realms/r/protocol/openid-connect/auth");
}

TEST(FormEncoding, SortsFieldsAndEscapesLikeAQuery) {
  // The fields go in unsorted and come out ordered by name. A space becomes "+", so a literal plus
  // has to become %2B to stay distinct; "~" is left alone, and "é" is escaped as its two UTF-8
  // bytes.
  EXPECT_EQ(tesselctl::net::url::encodeForm(
                {{"refresh_token", "a b/+~é"}, {"grant_type", "refresh_token"}, {"client_id", "ombra-tessel-cli"}}),
            "client_id=ombra-tessel-cli&grant_type=refresh_token&refresh_token=a+b%2F%2B~%C3%A9");
  EXPECT_EQ(tesselctl::net::url::encodeForm({}), "");
}

}  // namespace
