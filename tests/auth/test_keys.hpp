// Signing keys made by the tests and a small JWT signer, so that every token
// the verifier sees in a test was signed here with a key made at run time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tesselctl::testing {

class TestKey {
 public:
  static TestKey rsa(int bits = 2048);
  // `curve`: "P-256", "P-384" or "P-521".
  static TestKey ec(std::string_view curve);
  static TestKey hmac(std::string secret);

  // The public JWK (the secret for HMAC) as a JSON object text.
  std::string jwk(std::string_view kid) const;

  // The JWS signature of `input` with `alg` (R || S for ES, PSS with salt
  // length equal to the hash length for PS).
  std::string sign(std::string_view alg, std::string_view input) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// base64url without fill.
std::string b64url(std::string_view bytes);

// header.payload.signature, the signature made by `key` with the header's
// algorithm `alg`. `header` and `payload` are JSON texts used as given.
std::string signToken(const TestKey& key, std::string_view alg, std::string_view header, std::string_view payload);

// A header {"alg":…,"kid":…,"typ":"JWT"}.
std::string header(std::string_view alg, std::string_view kid);

// {"keys":[…]} of the given JWK texts.
std::string keySet(std::initializer_list<std::string> jwks);

}  // namespace tesselctl::testing
