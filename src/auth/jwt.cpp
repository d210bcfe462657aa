/*
 * Verifies a compact JWT and releases its claims only once the signature and the times have
 * passed. The token is split into views of the caller's text, and header and payload are decoded
 * through one shared helper. The header then chooses the algorithm and the key, while the payload
 * supplies the times. Until the signature is verified, the decoded values are mere input for these
 * checks.
 */
#include "jwt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base64url.hpp"
#include "util/json.hpp"
#include "signature.hpp"

namespace tesselctl::auth {
namespace {

// A JSON object from one base64url segment.
std::expected<json::Value::Object, std::string> decodeSegment(std::string_view segment, std::string_view what) {
  auto raw = base64URLDecode(segment);
  if (!raw) {
    return std::unexpected(raw.error());
  }
  auto doc = json::parse(*raw);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  const json::Value::Object* members = doc->asObject();
  if (members == nullptr) {
    return std::unexpected("the token's " + std::string(what) + " is not a JSON object");
  }
  // Returns a copy, because the pointer leads into the local document, which is gone after the
  // return.
  return *members;
}

// The result points into the given object, so it must not be used after that object is moved or
// destroyed.
const json::Value* member(const json::Value::Object& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

// The whole seconds of a time claim; none when it is missing, not a number
// or zero. Huge values are clamped, not wrapped.
std::optional<std::int64_t> timeClaim(const json::Value::Object& claims, std::string_view name) {
  const json::Value* claim = member(claims, name);
  const double* seconds = claim == nullptr ? nullptr : claim->asNumber();
  if (seconds == nullptr || *seconds == 0) {
    return std::nullopt;
  }
  // Lies just below the largest 64-bit integer, about 9.22e18, so the cast stays in range;
  // converting a double beyond it is undefined behaviour. A claim of 1e300 becomes
  // 9000000000000000000, and 1700000000.9 becomes 1700000000.
  constexpr double kLimit = 9.0e18;
  return static_cast<std::int64_t>(std::trunc(std::clamp(*seconds, -kLimit, kLimit)));
}

}  // namespace

std::expected<ClaimMap, std::string> parseClaimsFromToken(std::string_view token, const KeySet& jwks,
                                                          std::chrono::system_clock::time_point now) {
  // Exactly two dots guarantee that both searches below succeed, so the offsets need no check. For
  // "aa.bbb.c" the dots are at 2 and 6, and the payload is 6 - 2 - 1 = 3 characters long. Empty
  // segments pass this count and are left to the decoding steps.
  if (std::count(token.begin(), token.end(), '.') != 2) {
    return std::unexpected(std::string("token contains an invalid number of segments"));
  }
  const size_t firstDot = token.find('.');
  const size_t secondDot = token.find('.', firstDot + 1);
  const std::string_view headerSegment = token.substr(0, firstDot);
  const std::string_view payloadSegment = token.substr(firstDot + 1, secondDot - firstDot - 1);
  const std::string_view signatureSegment = token.substr(secondDot + 1);

  auto header = decodeSegment(headerSegment, "header");
  if (!header) {
    return std::unexpected(header.error());
  }
  auto payload = decodeSegment(payloadSegment, "payload");
  if (!payload) {
    return std::unexpected(payload.error());
  }

  const json::Value* alg = member(*header, "alg");
  if (alg == nullptr || alg->asString() == nullptr) {
    return std::unexpected(std::string("signing method (alg) is unspecified."));
  }
  const std::optional<Algorithm> algorithm = algorithmNamed(*alg->asString());
  if (!algorithm) {
    return std::unexpected(std::string("signing method (alg) is unavailable."));
  }

  const json::Value* kid = member(*header, "kid");
  if (kid == nullptr || kid->asString() == nullptr) {
    return std::unexpected(std::string("expected kid in jwt header"));
  }
  // Keys without a "kid" never match, even when the set holds just one key.
  const auto jwk = std::find_if(jwks.keys.begin(), jwks.keys.end(),
                                [&](const Jwk& k) { return k.kid && *k.kid == *kid->asString(); });
  if (jwk == jwks.keys.end()) {
    return std::unexpected(std::string("no key for kid"));
  }
  auto key = VerificationKey::fromJwk(*jwk);
  if (!key) {
    return std::unexpected(key.error());
  }

  // Every check runs; the signature's verdict outranks the clock's.
  const std::int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto exp = timeClaim(*payload, "exp");
  const auto nbf = timeClaim(*payload, "nbf");
  // Both limits are inclusive: with "exp" 1000 the token still passes at second 1000 and is
  // expired at 1001; with "nbf" 1000 it is refused at 999 and passes at 1000.
  const bool expired = exp && nowSeconds > *exp;
  const bool notYetValid = nbf && nowSeconds < *nbf;
  // "iat" ahead of the local clock only means the clocks differ a little; it
  // never makes a token invalid, and it must not hide an expiry either.

  auto signature = base64URLDecode(signatureSegment);
  if (!signature) {
    return std::unexpected(signature.error());
  }
  // The signature covers the encoded header and payload with the dot between them, exactly as
  // received. Encoding the parsed JSON again could give other bytes and fail a good token.
  const std::string_view signingInput = token.substr(0, secondDot);
  if (auto verified = key->verify(*algorithm, signingInput, *signature); !verified) {
    return std::unexpected(verified.error());
  }
  // When both verdicts hold, this one is reported: "exp" 1000 and "nbf" 2000 at second 1500.
  if (notYetValid) {
    return std::unexpected(std::string("Token is not valid yet"));
  }
  if (expired) {
    return std::unexpected(std::string("Token is expired"));
  }
  return std::move(*payload);
}

}  // namespace tesselctl::auth
