// ID-token verification with hostile tokens. The key set holds an RSA and an
// EC key whose private halves the fuzzer never sees and an HMAC secret that
// the seeds use; a token that is accepted must therefore carry a correct
// HMAC, which the target checks on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "auth/base64url.hpp"
#include "auth/jwt.hpp"
#include "test_keys.hpp"

using namespace tesselctl::auth;

namespace {

const KeySet* keys = nullptr;
constexpr char kSecret[] = "fuzz-secret";

bool carriesTheSecretsHmac(std::string_view token) {
  const size_t dot = token.rfind('.');
  auto signature = base64URLDecode(token.substr(dot + 1));
  if (!signature) {
    return false;
  }
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(md, kSecret, sizeof kSecret - 1, reinterpret_cast<const unsigned char*>(token.data()), dot, mac, &len);
    if (std::string(reinterpret_cast<char*>(mac), len) == *signature) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using tesselctl::testing::TestKey;
  auto set = parseKeySet(tesselctl::testing::keySet(
      {TestKey::rsa(2048).jwk("rsa"), TestKey::ec("P-256").jwk("ec"), TestKey::hmac(kSecret).jwk("hs")}));
  if (!set) {
    std::abort();
  }
  keys = new KeySet(std::move(*set));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string token(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto claims = parseClaimsFromToken(token, *keys, now);
  if (claims) {
    if (!carriesTheSecretsHmac(token)) {
      __builtin_trap();  // accepted without a valid signature
    }
    (void)tesselctl::json::toJson(tesselctl::json::Value(*claims));
  } else if (claims.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
