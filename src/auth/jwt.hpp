// Verification of an ID token against the realm's key set.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "jwks.hpp"
#include "response.hpp"

namespace tesselctl::auth {

// Verifies the compact JWT `token` with the first key of `jwks` whose "kid"
// equals the header's, and gives all claims of its payload. In this order:
// three segments ("token contains an invalid number of segments"); header
// and payload decodable JSON objects (the decoder's message); "alg" a text
// ("signing method (alg) is unspecified.") naming a known algorithm
// ("signing method (alg) is unavailable."); "kid" a text ("expected kid in
// jwt header") found in the set ("no key for kid"), its key usable (the
// key's own error). Then the signature (see VerificationKey::verify) and the
// times against `now` in whole seconds, "exp", "iat" and "nbf" with their
// fractions dropped and skipped when missing, not numbers or zero: a bad
// signature is reported first, then "Token is not valid yet" (nbf ahead),
// then "Token is expired" (exp passed). An "iat" ahead of the local clock is
// not held against the token.
std::expected<ClaimMap, std::string> parseClaimsFromToken(
    std::string_view token, const KeySet& jwks,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tesselctl::auth
