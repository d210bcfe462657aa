// Signature checks of JWS (RFC 7515, RFC 7518) with keys made from JWK
// parameters. The cryptography library is used in signature.cpp only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jwks.hpp"

namespace tesselctl::auth {

enum class Algorithm { RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, ES512, HS256, HS384, HS512, None };

// The algorithm a JWS header's "alg" names; none for an unknown name.
std::optional<Algorithm> algorithmNamed(std::string_view name);

// A key in the form the signature routines take: an RSA or EC public key, or
// an HMAC secret.
class VerificationKey {
 public:
  // Builds the key from its parameters; the error is the key's own, e.g. a
  // point that is not on its curve.
  static std::expected<VerificationKey, std::string> fromJwk(const Jwk& jwk);

  // Checks `signature` over `signingInput` with `algorithm`. Errors: "'none'
  // signature type is not allowed"; "key is of invalid type" when an RS, ES
  // or HS algorithm meets another kind of key, "key is invalid" for PS;
  // "signature is invalid" for HMAC; "rsa: verification error" and "ecdsa:
  // verification error" for signatures that do not verify (an ES signature
  // of the wrong length or for another curve included).
  std::expected<void, std::string> verify(Algorithm algorithm, std::string_view signingInput,
                                          std::string_view signature) const;

  struct Impl;

 private:
  explicit VerificationKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tesselctl::auth
