// Key-set parsing and key construction with hostile key sets: whatever
// parses must either fail to become a key with an error, or become a key
// that refuses a signature nobody made.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/jwks.hpp"
#include "auth/signature.hpp"

using namespace tesselctl::auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto set = parseKeySet(body);
  if (!set) {
    if (set.error().empty()) {
      __builtin_trap();
    }
    return 0;
  }
  const std::string forged(132, '\x01');
  for (const Jwk& jwk : set->keys) {
    auto key = VerificationKey::fromJwk(jwk);
    if (!key) {
      continue;
    }
    for (const char* name : {"RS256", "PS256", "ES256", "ES384", "ES512", "HS256", "none"}) {
      for (size_t length : {size_t{64}, size_t{96}, size_t{132}, size_t{256}}) {
        if (key->verify(*algorithmNamed(name), "header.payload", std::string(length, '\x01'))) {
          __builtin_trap();  // a made-up signature verified
        }
      }
    }
  }
  return 0;
}
