/*
 * Converts a token set to and from its cached JSON form and decides when its refresh token counts
 * as expired. toJson and fromJson must agree on the member names, and on null standing for absent
 * claims or scopes. Reading is lenient: it returns whatever was gathered instead of an error, so
 * callers must expect empty fields.
 */
#include "response.hpp"

namespace tesselctl::auth {

const Clock& wallClock() {
  // A static object, so the returned reference stays valid for the whole run and can serve as a
  // default argument.
  static const Clock clock = [] { return std::chrono::system_clock::now(); };
  return clock;
}

Response Response::fromJson(std::string_view text) {
  Response r;
  auto members = json::parseMembersInOrder(text);
  if (!members || !*members) {
    return r;
  }
  // Members are taken in the order of the text, so that a bad point in time
  // stops the reading exactly where it stands.
  for (const auto& [name, value] : **members) {
    if (name == "refresh_token" || name == "access_token" || name == "id_token") {
      if (const std::string* token = value.asString()) {
        std::string& target = name == "refresh_token"  ? r.RefreshToken
                              : name == "access_token" ? r.AccessToken
                                                       : r.IDToken;
        target = *token;
      }
    } else if (name == "refresh_expiration_time" || name == "expiration_time") {
      if (value.kind() == json::Value::Kind::Null) {
        continue;
      }
      const std::string* stamp = value.asString();
      auto when = stamp != nullptr ? json::parseTimestamp(*stamp) : std::unexpected(std::string("not a text"));
      // What was read before this point is kept. With "access_token", then a malformed
      // "expiration_time", then "id_token", the result has the access token but an empty IDToken.
      if (!when) {
        return r;
      }
      (name == "expiration_time" ? r.TokenExpirationTime : r.RefreshExpirationTime) = *when;
    } else if (name == "claims") {
      if (value.kind() == json::Value::Kind::Null) {
        r.Claims.reset();
      } else if (const json::Value::Object* claims = value.asObject()) {
        r.Claims = *claims;
      }
    } else if (name == "scopes") {
      if (value.kind() == json::Value::Kind::Null) {
        r.Scopes.reset();
      } else if (const json::Value::Array* items = value.asArray()) {
        std::vector<std::string> scopes;
        // One item that is not text discards the whole list: ["a", 1, "b"] leaves Scopes as they
        // were, not shortened to "a". An empty array is stored as an empty list, which differs
        // from null.
        bool allTexts = true;
        for (const json::Value& item : *items) {
          const std::string* scope = item.asString();
          allTexts = allTexts && scope != nullptr;
          if (allTexts) {
            scopes.push_back(*scope);
          }
        }
        if (allTexts) {
          r.Scopes = std::move(scopes);
        }
      }
    }
  }
  return r;
}

std::string Response::toJson() const {
  std::string out;
  json::ObjectWriter object(out);
  if (!RefreshToken.empty()) {
    json::appendString(object.member("refresh_token"), RefreshToken);
  }
  // Both times are written even when the token beside them is empty and left out.
  json::appendString(object.member("refresh_expiration_time"), json::formatTimestamp(RefreshExpirationTime));
  if (!AccessToken.empty()) {
    json::appendString(object.member("access_token"), AccessToken);
  }
  json::appendString(object.member("expiration_time"), json::formatTimestamp(TokenExpirationTime));
  if (!IDToken.empty()) {
    json::appendString(object.member("id_token"), IDToken);
  }
  std::string& claims = object.member("claims");
  if (Claims) {
    json::appendValue(claims, json::Value(*Claims));
  } else {
    claims += "null";
  }
  json::appendStringArray(object.member("scopes"), Scopes);
  object.close();
  return out;
}

bool Response::refreshTokenExpired(std::chrono::seconds leeway, const Clock& clock) const {
  // With an expiry of 12:00:00 and a leeway of 10 seconds, the answer is still false at 11:59:50
  // and becomes true just after it.
  return json::Timestamp::local(clock() + leeway) > RefreshExpirationTime;
}

}  // namespace tesselctl::auth
