#include "response.hpp"

namespace tesselctl::auth {

const Clock& wallClock() {
  static const Clock clock = [] { return std::chrono::system_clock::now(); };
  return clock;
}

std::string Response::toJson() const {
  std::string out;
  json::ObjectWriter object(out);
  if (!RefreshToken.empty()) {
    json::appendString(object.member("refresh_token"), RefreshToken);
  }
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
  return json::Timestamp::local(clock() + leeway) > RefreshExpirationTime;
}

}  // namespace tesselctl::auth
