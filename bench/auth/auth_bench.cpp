/*
 * Compares the project's full token verification with a bare OpenSSL signature check, for RS256
 * and ES256, and times a cache hit. Each algorithm has one fixture holding a signed token, its
 * split parts and the parsed key set; the full path and its baseline both read it, so their times
 * can be compared directly. The baseline's key, and for ES256 its DER signature, are made before
 * the loop and stay out of the figure. The cache case stores an entry under a temporary HOME, then
 * repeats hashing and lookup.
 */
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "auth/base64url.hpp"
#include "auth/cache.hpp"
#include "auth/jwt.hpp"
#include "test_keys.hpp"

using namespace tesselctl::auth;
using tesselctl::testing::TestKey;

namespace {

// Equals the iat in claims() and lies 300 seconds before its exp, so the token is within its
// lifetime whenever the benchmark runs.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// A typical ID token of the realm: a dozen claims, the roles of two clients.
std::string claims() {
  return R"({"exp":1700000300,"iat":1700000000,"auth_time":1700000000,"jti":"5d1c0b1e-8a55-4c1f-9d0c-1f0e2b3c4d5e",)"
         R"("iss":"https://sso.example.com/auth/realms/OMBRA","aud":"ombra-tessel-cli","sub":"f:1234:user",)"
         R"("typ":"ID","azp":"ombra-tessel-cli","nonce":"bm9uY2Utbm9uY2Utbm9uY2Utbm9uY2Utbm9uY2Utbm8=",)"
         R"("session_state":"0f0e0d0c","preferred_username":"dev","email":"dev@example.com",)"
         R"("resource_access":{"tessel-backend":{"roles":["developer","reviewer"]},"account":{"roles":["view-profile"]}}})";
}

struct Fixture {
  explicit Fixture(TestKey k, const char* alg) : key(std::move(k)) {
    token = tesselctl::testing::signToken(key, alg, tesselctl::testing::header(alg, "k1"), claims());
    jwks = *parseKeySet(tesselctl::testing::keySet({key.jwk("k1")}));
    // The last dot separates the signed bytes from the signature: "h.p.s" gives input "h.p" and
    // signature the decoded bytes of "s". The dot itself belongs to neither.
    const size_t dot = token.rfind('.');
    input = token.substr(0, dot);
    signature = *base64URLDecode(token.substr(dot + 1));
  }
  TestKey key;
  std::string token, input, signature;
  KeySet jwks;
};

void verifyToken(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) {
    auto claims = parseClaimsFromToken(f.token, f.jwks, kNow);
    if (!claims) state.SkipWithError(claims.error().c_str());
    benchmark::DoNotOptimize(claims);
  }
}

// The signature check alone: a ready key, a DER signature, one EVP call.
void bareOpenSsl(benchmark::State& state, EVP_PKEY* key, const std::string& input, const std::string& signature) {
  for (auto _ : state) {
    // The context is made and freed in every pass, so its allocation counts towards the baseline.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    const int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                    reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so a
    // plain truth test would accept some failures.
    if (ok != 1) state.SkipWithError("bare verification failed");
  }
}

// The baseline's key, made once outside the measured loop.
EVP_PKEY* keyOf(const Jwk& jwk);

const Fixture& rs256() {
  // Built on the first call and shared afterwards. Callers fetch it before their loop, so signing
  // and key set parsing are not timed.
  static const Fixture f(TestKey::rsa(2048), "RS256");
  return f;
}
const Fixture& es256() {
  static const Fixture f(TestKey::ec("P-256"), "ES256");
  return f;
}

void BM_VerifyRS256(benchmark::State& state) { verifyToken(state, rs256()); }
void BM_BareOpenSslRS256(benchmark::State& state) {
  const Fixture& f = rs256();
  bareOpenSsl(state, keyOf(f.jwks.keys[0]), f.input, f.signature);
}
void BM_VerifyES256(benchmark::State& state) { verifyToken(state, es256()); }
void BM_BareOpenSslES256(benchmark::State& state) {
  const Fixture& f = es256();
  // JWS carries R || S; OpenSSL wants DER, converted once outside the loop.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // R is bytes 0 to 31 and S bytes 32 to 63 of the 64-byte signature. The call hands both numbers
  // over to sig, so freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(f.signature.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(f.signature.data()) + 32, 32, nullptr));
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, which is why it is copied into
  // derSig and then released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig, &der);
  const std::string derSig(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  bareOpenSsl(state, keyOf(f.jwks.keys[0]), f.input, derSig);
}

// The authentication flow's first step when the cache holds a usable entry.
void BM_CacheHit(benchmark::State& state) {
  // mkdtemp replaces the X characters in place, so pattern names the real directory for setenv
  // here and for remove_all at the end.
  char pattern[] = "/tmp/tesselctl-bench-XXXXXX";
  ::setenv("HOME", ::mkdtemp(pattern), 1);
  const std::vector<std::string> scopes{"profile", "openid"};
  Response r;
  r.RefreshToken = std::string(700, 'r');
  r.AccessToken = std::string(1400, 'a');
  r.IDToken = rs256().token;
  r.Claims = *parseClaimsFromToken(rs256().token, rs256().jwks, kNow);
  // The token's own exp is long past on the real clock, and the loop gives readCache no time of
  // its own; an exp at the start of 2100 keeps the entry usable.
  r.Claims->insert_or_assign("exp", 4102444800.0);
  r.Scopes = scopes;
  r.TokenExpirationTime = tesselctl::json::Timestamp::local(kNow);
  writeCache(requestHash("https://sso.example.com", "OMBRA", "ombra-tessel-cli", scopes), r);
  for (auto _ : state) {
    // Hashing is timed along with the read. The arguments must match those given to writeCache, or
    // the lookup finds no entry.
    const std::string hash = requestHash("https://sso.example.com", "OMBRA", "ombra-tessel-cli", scopes);
    CacheLookup found = readCache(hash);
    if (!found.usable) state.SkipWithError("cache miss");
    benchmark::DoNotOptimize(found);
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace

#include <openssl/core_names.h>
#include <openssl/param_build.h>

namespace {

EVP_PKEY* keyOf(const Jwk& jwk) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  std::string point;
  const char* type = "RSA";
  if (jwk.type == KeyType::RSA) {
    n = BN_bin2bn(reinterpret_cast<const unsigned char*>(jwk.n.data()), static_cast<int>(jwk.n.size()), nullptr);
    e = BN_bin2bn(reinterpret_cast<const unsigned char*>(jwk.e.data()), static_cast<int>(jwk.e.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  } else {
    type = "EC";
    // An uncompressed EC point is the byte 4 followed by x and y, 65 bytes when each coordinate
    // has 32.
    point = "\x04" + jwk.x + jwk.y;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  }
  // The builder holds only pointers to n, e and point until this call copies their values, so all
  // three are declared outside the branches and the numbers are freed later.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // For an EC key both numbers are still null, which BN_free accepts.
  BN_free(n);
  BN_free(e);
  return key;  // lives until the process ends
}

}  // namespace

BENCHMARK(BM_VerifyRS256);
BENCHMARK(BM_BareOpenSslRS256);
BENCHMARK(BM_VerifyES256);
BENCHMARK(BM_BareOpenSslES256);
BENCHMARK(BM_CacheHit);
BENCHMARK_MAIN();
