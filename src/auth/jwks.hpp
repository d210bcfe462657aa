// The realm's JSON Web Key set: the keys that ID tokens are verified with.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesselctl::auth {

enum class KeyType { RSA, EC, Oct };

// One key with its parameters base64url-decoded; only the parameters of its
// type are set.
struct Jwk {
  KeyType type = KeyType::RSA;
  std::optional<std::string> kid;
  std::string n, e;       // RSA modulus and exponent, big-endian
  std::string crv, x, y;  // EC curve ("P-256", "P-384", "P-521") and point
  std::string k;          // oct: the secret
};

// A key set in the order the provider listed its keys.
struct KeySet {
  std::vector<Jwk> keys;
};

// Reads a key set: an object with "keys" holding key objects, or a single key
// object, which forms a set of one. Keys that cannot verify a signature are
// left out: a "use" other than "sig", a "kty" other than "RSA", "EC" and
// "oct", a curve other than P-256, P-384 and P-521. The set fails when every
// one of its keys was left out, and when any key is malformed (no "kty", a
// missing or broken parameter of its type, a "kid" that is no text).
// Errors begin "failed to unmarshal JWK: " (not a JSON object), "failed to
// extract from map: " (bad "keys" or a bad key in it) or "failed to construct
// key from keys: " (a bad single key), followed by the reason.
std::expected<KeySet, std::string> parseKeySet(std::string_view body);

// GETs the key-set endpoint of `domain` (normalised) and `realm` and reads
// it. Errors: "failed to fetch remote JWK: <transport error>" (no answer),
// "failed to fetch remote JWK (status != 200)", "failed to read JWK HTTP
// response body" (a 200 answer whose body broke off or was too large), and
// those of parseKeySet.
std::expected<KeySet, std::string> getKeycloakJwks(std::string_view domain, std::string_view realm);

}  // namespace tesselctl::auth
