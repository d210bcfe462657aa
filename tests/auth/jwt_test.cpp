/*
 * Checks token verification and key set reading against keys generated during the run. Tokens are
 * signed with a chosen key, algorithm and header, then passed to parseClaimsFromToken together
 * with a parsed key set and a fixed clock, so no result depends on the real time. Each refusal is
 * matched by its message, which also pins the order of the checks: the signature is judged before
 * the times. The key set tests feed JSON to parseKeySet and look at which keys are kept, which are
 * left out and which make the whole set fail.
 */
#include "auth/jwt.hpp"

#include <gtest/gtest.h>

#include "auth/jwks.hpp"
#include "test_keys.hpp"

using namespace tesselctl::auth;
using tesselctl::testing::header;
using tesselctl::testing::keySet;
using tesselctl::testing::signToken;
using tesselctl::testing::TestKey;

namespace {

constexpr std::int64_t kNow = 1700000000;
const auto kClock = std::chrono::system_clock::time_point(std::chrono::seconds(kNow) + std::chrono::milliseconds(500));

// Builds a payload valid for 300 seconds after kNow. extra is spliced in before the closing brace,
// so it has to start with a comma. Repeating a name there, as several cases do with "exp", relies
// on the later of two equal names winning.
std::string claims(const std::string& extra = "") {
  return R"({"sub":"u-1","nonce":"n-1","exp":)" + std::to_string(kNow + 300) + extra + "}";
}

// Keys made once for all cases of this program: RSA generation is slow.
class Verify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new TestKey(TestKey::rsa(2048));
    otherRsa_ = new TestKey(TestKey::rsa(2048));
    p256_ = new TestKey(TestKey::ec("P-256"));
    p384_ = new TestKey(TestKey::ec("P-384"));
    p521_ = new TestKey(TestKey::ec("P-521"));
    hmac_ = new TestKey(TestKey::hmac("a shared secret of thirty-two by"));
  }
  // The set holds two traps. "twin" names two different RSA keys, otherRsa_ first, to show which
  // one a lookup takes; "p384-as-256" is a P-384 key for tokens that claim ES256, whose curve is
  // P-256.
  static KeySet keys() {
    auto set =
        parseKeySet(keySet({rsa_->jwk("rsa"), p256_->jwk("p256"), p384_->jwk("p384"), p521_->jwk("p521"),
                            hmac_->jwk("hmac"), otherRsa_->jwk("twin"), rsa_->jwk("twin"), p384_->jwk("p384-as-256")}));
    EXPECT_TRUE(set) << set.error();
    return *set;
  }
  static std::expected<ClaimMap, std::string> verify(const std::string& token) {
    return parseClaimsFromToken(token, keys(), kClock);
  }

  // Filled by SetUpTestSuite before the first test body runs, and then shared by the tests of this
  // suite.
  static inline TestKey *rsa_, *otherRsa_, *p256_, *p384_, *p521_, *hmac_;
};

TEST_F(Verify, AcceptsEveryAlgorithmWithItsKeyAndGivesAllClaims) {
  // One RSA key serves both the RS and PS families and one secret serves the three HS sizes,
  // whereas each ES algorithm needs the key of its own curve.
  const struct {
    const char* alg;
    const char* kid;
    TestKey* key;
  } cases[] = {
      {"RS256", "rsa", rsa_},   {"RS384", "rsa", rsa_},   {"RS512", "rsa", rsa_},   {"PS256", "rsa", rsa_},
      {"PS384", "rsa", rsa_},   {"PS512", "rsa", rsa_},   {"ES256", "p256", p256_}, {"ES384", "p384", p384_},
      {"ES512", "p521", p521_}, {"HS256", "hmac", hmac_}, {"HS384", "hmac", hmac_}, {"HS512", "hmac", hmac_},
  };
  for (const auto& c : cases) {
    auto got = verify(signToken(*c.key, c.alg, header(c.alg, c.kid), claims(R"(,"roles":["a"],"n":{"x":1.5})")));
    ASSERT_TRUE(got) << c.alg << ": " << got.error();
    EXPECT_TRUE(got->at("nonce") == tesselctl::json::Value("n-1"));
    EXPECT_TRUE(got->at("exp") == tesselctl::json::Value(static_cast<double>(kNow + 300)));
    // Three claims from the base payload (sub, nonce, exp) and two added here (roles, n): unknown
    // claims are passed on, not dropped.
    EXPECT_EQ(got->size(), 5u);
  }
}

TEST_F(Verify, RefusesBadTokensWithTheirOwnMessage) {
  const std::string good = signToken(*rsa_, "RS256", header("RS256", "rsa"), claims());
  std::string flipped = good;
  // Changes a character that carries nothing but signature bits. The last one would not do: a
  // 256-byte signature takes 342 characters, and the final one holds just 2 significant bits.
  // Choosing between 'A' and 'B' guarantees a real change.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  // Parts for tokens put together by hand. Their signature "x" is not valid base64 either, so an
  // error about the header or payload shows that those are read first.
  const std::string b64Header = tesselctl::testing::b64url(header("RS256", "rsa"));
  const std::string b64Claims = tesselctl::testing::b64url(claims());

  // Besides damaged tokens, the cases pin how algorithm and key are bound. HS256 with the kid of
  // an RSA key is refused by key type, so a public key cannot serve as a shared secret. Extra
  // characters after a valid HS256 or ES256 signature make it fail. When both exp and nbf are
  // violated, the nbf message is the one reported.
  const struct {
    std::string token;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"a.b", "token contains an invalid number of segments"},
      {good + ".x", "token contains an invalid number of segments"},
      {"", "token contains an invalid number of segments"},
      {"!!." + b64Claims + ".x", "illegal base64 data at input byte 0"},
      {tesselctl::testing::b64url("{not json") + "." + b64Claims + ".x", "*"},
      {b64Header + "." + tesselctl::testing::b64url("[1,2]") + ".x", "the token's payload is not a JSON object"},
      {signToken(*rsa_, "RS256", R"({"kid":"rsa"})", claims()), "signing method (alg) is unspecified."},
      {signToken(*rsa_, "RS256", R"({"alg":256,"kid":"rsa"})", claims()), "signing method (alg) is unspecified."},
      {signToken(*rsa_, "RS256", R"({"alg":"XS256","kid":"rsa"})", claims()), "signing method (alg) is unavailable."},
      {signToken(*rsa_, "RS256", R"({"alg":"RS256"})", claims()), "expected kid in jwt header"},
      {signToken(*rsa_, "RS256", R"({"alg":"RS256","kid":7})", claims()), "expected kid in jwt header"},
      {signToken(*rsa_, "RS256", header("RS256", "elsewhere"), claims()), "no key for kid"},
      {signToken(*rsa_, "none", header("none", "rsa"), claims()), "'none' signature type is not allowed"},
      {signToken(*hmac_, "HS256", header("HS256", "rsa"), claims()), "key is of invalid type"},
      {signToken(*rsa_, "RS256", header("RS256", "p256"), claims()), "key is of invalid type"},
      {signToken(*p256_, "ES256", header("ES256", "rsa"), claims()), "key is of invalid type"},
      {signToken(*p256_, "PS256", header("PS256", "p256"), claims()), "key is invalid"},
      {signToken(*hmac_, "HS256", header("HS256", "hmac"), claims()) + "A", "signature is invalid"},
      {signToken(TestKey::hmac("another secret"), "HS256", header("HS256", "hmac"), claims()), "signature is invalid"},
      {flipped, "rsa: verification error"},
      {signToken(*otherRsa_, "PS256", header("PS256", "rsa"), claims()), "rsa: verification error"},
      {signToken(*p256_, "ES256", header("ES256", "p256"), claims()) + "AAAA", "ecdsa: verification error"},
      {signToken(*p384_, "ES256", header("ES256", "p384-as-256"), claims()), "ecdsa: verification error"},
      // The first key with the kid counts; the second is never tried.
      {signToken(*rsa_, "RS256", header("RS256", "twin"), claims()), "rsa: verification error"},
      {signToken(*rsa_, "RS256", header("RS256", "rsa"), claims(R"(,"exp":1699999999.9)")), "Token is expired"},
      {signToken(*rsa_, "RS256", header("RS256", "rsa"), claims(",\"nbf\":" + std::to_string(kNow + 1))),
       "Token is not valid yet"},
      {signToken(*rsa_, "RS256", header("RS256", "rsa"),
                 R"({"exp":1600000000,"nbf":)" + std::to_string(kNow + 60) + "}"),
       "Token is not valid yet"},
      // An issuing time ahead of the clock must not hide an expiry.
      {signToken(*rsa_, "RS256", header("RS256", "rsa"),
                 R"({"exp":1600000000,"iat":)" + std::to_string(kNow + 30) + "}"),
       "Token is expired"},
      // The signature's verdict comes before the clock's.
      {signToken(*otherRsa_, "RS256", header("RS256", "rsa"), R"({"exp":1600000000})"), "rsa: verification error"},
  };
  for (const auto& c : cases) {
    auto got = verify(c.token);
    ASSERT_FALSE(got) << c.token << " was accepted; expected " << c.error;
    if (c.error.ends_with("*")) {
      // For a bare "*" the prefix is empty and this check passes for any text, which leaves the
      // next one to require that there is a message at all.
      EXPECT_TRUE(got.error().starts_with(c.error.substr(0, c.error.size() - 1))) << got.error();
      EXPECT_FALSE(got.error().empty());
    } else {
      EXPECT_EQ(got.error(), c.error) << c.token;
    }
  }
}

TEST_F(Verify, ToleratesClockSkewAndSkipsTimeClaimsThatAreNotNumbers) {
  // An iat 30 seconds ahead is no reason to refuse. Text and null in a time claim count as no
  // limit, and so does an exp of 0, which would otherwise have expired long ago. An nbf equal to
  // kNow has already been reached.
  for (const std::string& extra :
       {",\"iat\":" + std::to_string(kNow + 30), std::string(R"(,"nbf":"tomorrow")"), std::string(R"(,"nbf":0)"),
        ",\"exp\":" + std::to_string(kNow) + ".9", std::string(R"(,"exp":0)"), std::string(R"(,"exp":null)"),
        ",\"nbf\":" + std::to_string(kNow)}) {
    auto got = verify(signToken(*rsa_, "RS256", header("RS256", "rsa"), claims(extra)));
    EXPECT_TRUE(got) << extra << ": " << got.error();
  }
  // Segments with their "=" fill are read too; the signature covers them as written.
  std::string head = tesselctl::testing::b64url(header("ES256", "p256"));
  // If the header's length were a multiple of four, the loop would add no fill and the test would
  // prove nothing.
  ASSERT_NE(head.size() % 4, 0u);
  while (head.size() % 4 != 0) head += '=';
  const std::string input = head + "." + tesselctl::testing::b64url(claims());
  // Signed over the text with its "=" included. A verifier that stripped the fill before checking
  // would hash other bytes and refuse the token.
  auto padded = verify(input + "." + tesselctl::testing::b64url(p256_->sign("ES256", input)));
  EXPECT_TRUE(padded) << padded.error();
}

TEST(KeySet, ReadsASetOrASingleKeyAndRefusesAnyBadKey) {
  const std::string rsa = TestKey::rsa(1024).jwk("r");
  const std::string ec = TestKey::ec("P-256").jwk("e");
  // The third key has no kid, which is allowed: it is kept with an empty kid. Its k is stored
  // decoded.
  auto set = parseKeySet(keySet({rsa, ec, R"({"kty":"oct","k":"c2VjcmV0"})"}));
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->keys.size(), 3u);
  EXPECT_EQ(set->keys[0].type, KeyType::RSA);
  EXPECT_EQ(set->keys[1].crv, "P-256");
  EXPECT_EQ(set->keys[2].k, "secret");
  EXPECT_FALSE(set->keys[2].kid);

  auto single = parseKeySet(ec);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->keys.size(), 1u);
  // A list with no keys in it is accepted, unlike the sets below whose keys are all unusable.
  EXPECT_TRUE(parseKeySet(R"({"keys":[]})")->keys.empty());

  // The prefix tells how far reading got: the body is no JSON object, its "keys" could not be
  // turned into usable keys, or there is no "keys" and the object itself is no usable key. A
  // malformed RSA key fails the set even beside a key that would merely be left out.
  const struct {
    std::string body;
    const char* head;
  } cases[] = {
      {"not json", "failed to unmarshal JWK: "},
      {"[1]", "failed to unmarshal JWK: "},
      {R"({"keys":5})", "failed to extract from map: "},
      {R"({"keys":[5]})", "failed to extract from map: "},
      {keySet({R"({"kty":"OKP","crv":"Ed25519","x":"AA"})"}), "failed to extract from map: "},
      {keySet({R"({"kty":"RSA","use":"enc","n":"AQAB","e":"AQAB"})"}), "failed to extract from map: "},
      {R"({"kty":"OKP","crv":"Ed25519","x":"AA"})", "failed to construct key from keys: "},
      {keySet({R"({"kty":"OKP","x":"AA"})", R"({"kty":"RSA","n":"AQAB"})"}), "failed to extract from map: "},
      {keySet({R"({"kty":"RSA","kid":"r","n":"AQAB"})"}), "failed to extract from map: "},
      {keySet({R"({"kty":"RSA","n":"AQAB","e":"!!"})"}), "failed to extract from map: "},
      {keySet({R"({"kty":"EC","crv":"P-192","x":"AA","y":"AA"})"}), "failed to extract from map: "},
      {keySet({R"({"kty":"oct","k":""})"}), "failed to extract from map: "},
      {keySet({R"({"kty":"oct","k":"AA","kid":3})"}), "failed to extract from map: "},
      {R"({"kty":"RSA"})", "failed to construct key from keys: "},
      {R"({"use":"sig"})", "failed to construct key from keys: "},
  };
  for (const auto& c : cases) {
    auto got = parseKeySet(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_TRUE(got.error().starts_with(c.head)) << got.error();
    EXPECT_GT(got.error().size(), std::string_view(c.head).size()) << got.error();
  }
}

// A realm's set as Keycloak serves it: an encryption key (RSA-OAEP) beside
// the signing key, and keys of types and curves no ID token of ours is
// signed with; only the keys that can verify stay, in their order.
TEST(KeySet, LeavesOutKeysThatCannotVerify) {
  const std::string rsa = TestKey::rsa(1024).jwk("sig-key");
  const TestKey ecKey = TestKey::ec("P-256");
  const std::string ec = ecKey.jwk("ec-key");
  auto set = parseKeySet(keySet({
      R"({"kty":"RSA","kid":"enc-key","use":"enc","alg":"RSA-OAEP","n":"AQAB","e":"AQAB"})",
      R"({"kty":"OKP","kid":"ed-key","use":"sig","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})",
      rsa,
      R"({"kty":"EC","kid":"k-key","crv":"secp256k1","x":"AA","y":"AA"})",
      ec,
  }));
  ASSERT_TRUE(set) << set.error();
  // Five keys go in and two remain; the encryption key, the Ed25519 key and the secp256k1 key are
  // dropped without failing the set.
  ASSERT_EQ(set->keys.size(), 2u);
  EXPECT_EQ(set->keys[0].kid, "sig-key");
  EXPECT_EQ(set->keys[1].kid, "ec-key");
  // Verifying with the last key shows that it still carries its own material and kid after the
  // others were dropped.
  auto verified = parseClaimsFromToken(signToken(ecKey, "ES256", header("ES256", "ec-key"), claims()), *set, kClock);
  EXPECT_TRUE(verified) << verified.error();
}

TEST(KeySet, AKeyThatIsNoKeyFailsWhenItIsUsed) {
  // x and y of P-256 that do not lie on the curve.
  auto set = parseKeySet(R"({"keys":[{"kty":"EC","kid":"bad","crv":"P-256","x":"AQ","y":"AQ"}]})");
  // Reading succeeds because the point is not checked against the curve at this stage. The error
  // appears when a token names the key, and it blames the key and not the signature.
  ASSERT_TRUE(set) << set.error();
  auto got =
      parseClaimsFromToken(signToken(TestKey::ec("P-256"), "ES256", header("ES256", "bad"), claims()), *set, kClock);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("invalid EC public key")) << got.error();
}

}  // namespace
