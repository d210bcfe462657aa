#include "jwks.hpp"

#include <variant>

#include "base64url.hpp"
#include "domain.hpp"
#include "util/json.hpp"
#include "net/http_client.hpp"

namespace tesselctl::auth {
namespace {

// A required parameter: a text holding non-empty base64url.
std::expected<std::string, std::string> parameter(const json::Value& key, const char* name) {
  const json::Value* member = key.find(name);
  if (member == nullptr) {
    return std::unexpected("missing required \"" + std::string(name) + "\"");
  }
  const std::string* text = member->asString();
  if (text == nullptr) {
    return std::unexpected("\"" + std::string(name) + "\" is not a text");
  }
  auto decoded = base64URLDecode(*text);
  if (!decoded) {
    return std::unexpected("\"" + std::string(name) + "\": " + decoded.error());
  }
  // Empty text decodes without complaint, so it is caught here; otherwise a key could be made of
  // no bytes at all, such as an "oct" secret of "".
  if (decoded->empty()) {
    return std::unexpected("\"" + std::string(name) + "\" is empty");
  }
  return decoded;
}

// Why a key was left out of the set: its type, curve or use is one that
// no ID token of ours is verified with.
struct Unusable {
  std::string reason;
};

// A key, Unusable for a well-formed key that cannot verify a signature, or
// the reason the key is malformed.
using ReadKey = std::expected<std::variant<Jwk, Unusable>, std::string>;

ReadKey readKey(const json::Value& key) {
  if (key.asObject() == nullptr) {
    return std::unexpected(std::string("a key is not a JSON object"));
  }
  Jwk jwk;
  if (const json::Value* kid = key.find("kid")) {
    if (kid->asString() == nullptr) {
      return std::unexpected(std::string("\"kid\" is not a text"));
    }
    jwk.kid = *kid->asString();
  }
  const json::Value* kty = key.find("kty");
  if (kty == nullptr || kty->asString() == nullptr) {
    return std::unexpected(std::string("missing required \"kty\""));
  }
  const std::string& type = *kty->asString();
  // A realm lists its encryption keys (RSA-OAEP) beside its signing keys.
  if (const json::Value* use = key.find("use");
      use != nullptr && use->asString() != nullptr && *use->asString() != "sig") {
    return Unusable{"a key for \"" + *use->asString() + "\", not for signatures"};
  }
  const auto fill =
      [&key](std::initializer_list<std::pair<const char*, std::string*>> wanted) -> std::expected<void, std::string> {
    for (const auto& [name, target] : wanted) {
      auto value = parameter(key, name);
      if (!value) {
        return std::unexpected(value.error());
      }
      *target = std::move(*value);
    }
    return {};
  };
  std::expected<void, std::string> filled;
  if (type == "RSA") {
    jwk.type = KeyType::RSA;
    filled = fill({{"n", &jwk.n}, {"e", &jwk.e}});
  } else if (type == "EC") {
    jwk.type = KeyType::EC;
    const json::Value* crv = key.find("crv");
    if (crv == nullptr || crv->asString() == nullptr) {
      return std::unexpected(std::string("missing required \"crv\""));
    }
    jwk.crv = *crv->asString();
    if (jwk.crv != "P-256" && jwk.crv != "P-384" && jwk.crv != "P-521") {
      return Unusable{"unsupported curve \"" + jwk.crv + "\""};
    }
    filled = fill({{"x", &jwk.x}, {"y", &jwk.y}});
  } else if (type == "oct") {
    jwk.type = KeyType::Oct;
    filled = fill({{"k", &jwk.k}});
  } else {
    // RFC 7517, section 5: keys of a type not understood are ignored (an
    // admin may add an EdDSA key, "OKP", to a realm).
    return Unusable{"unsupported key type \"" + type + "\""};
  }
  if (!filled) {
    return std::unexpected(filled.error());
  }
  return jwk;
}

}  // namespace

std::expected<KeySet, std::string> parseKeySet(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) {
    return std::unexpected("failed to unmarshal JWK: " + doc.error());
  }
  if (doc->asObject() == nullptr) {
    return std::unexpected(std::string("failed to unmarshal JWK: the key set is not a JSON object"));
  }
  KeySet set;
  const json::Value* keys = doc->find("keys");
  if (keys == nullptr) {
    auto single = readKey(*doc);
    if (!single) {
      return std::unexpected("failed to construct key from keys: " + single.error());
    }
    if (const auto* unusable = std::get_if<Unusable>(&*single)) {
      return std::unexpected("failed to construct key from keys: " + unusable->reason);
    }
    set.keys.push_back(std::get<Jwk>(std::move(*single)));
    return set;
  }
  const json::Value::Array* list = keys->asArray();
  if (list == nullptr) {
    return std::unexpected(std::string("failed to extract from map: \"keys\" is not an array"));
  }
  std::string firstLeftOut;
  for (size_t i = 0; i < list->size(); ++i) {
    auto key = readKey((*list)[i]);
    if (!key) {
      return std::unexpected("failed to extract from map: key " + std::to_string(i) + ": " + key.error());
    }
    if (const auto* unusable = std::get_if<Unusable>(&*key)) {
      if (firstLeftOut.empty()) {
        firstLeftOut = "key " + std::to_string(i) + ": " + unusable->reason;
      }
      continue;
    }
    set.keys.push_back(std::get<Jwk>(std::move(*key)));
  }
  // Keys left out are no failure while one usable key remains.
  if (set.keys.empty() && !firstLeftOut.empty()) {
    return std::unexpected("failed to extract from map: " + firstLeftOut);
  }
  return set;
}

std::expected<KeySet, std::string> getKeycloakJwks(std::string_view domain, std::string_view realm) {
  auto answer = net::http::get(keySetEndpoint(domain, realm));
  // The answer is judged by its status first, as soon as one has come; only
  // then by whether its body arrived whole.
  const long status = answer ? answer->status : answer.error().status;
  if (!answer && status == 0) {
    return std::unexpected("failed to fetch remote JWK: " + answer.error().text);
  }
  if (status != 200) {
    return std::unexpected(std::string("failed to fetch remote JWK (status != 200)"));
  }
  if (!answer) {
    return std::unexpected(std::string("failed to read JWK HTTP response body"));
  }
  return parseKeySet(answer->body);
}

}  // namespace tesselctl::auth
