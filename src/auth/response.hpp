// One token set: what a login or a refresh gives the caller and what the
// token cache keeps, one per token request.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tesselctl::auth {

class TokenStore;  // token_store.hpp

// The clock that expiry decisions read; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// system_clock::now.
const Clock& wallClock();

// The claims of an ID token: claim name to JSON value, numbers as doubles.
using ClaimMap = json::Value::Object;

// A token set. Never changed after it is made: a refresh makes a new one.
struct Response {
  std::string RefreshToken;                        // empty when the flow gave none (implicit flow)
  json::Timestamp RefreshExpirationTime;           // zero time when there is no refresh token
  std::string AccessToken;                         // the bearer token callers send
  json::Timestamp TokenExpirationTime;             // when the access token expires, as computed at receipt
  std::string IDToken;                             // compact JWT
  std::optional<ClaimMap> Claims;                  // all claims of the verified ID token; none: null in JSON
  std::optional<std::vector<std::string>> Scopes;  // the requested scopes; none: null in JSON

  // The JSON form kept in a cache file: one compact object, members in the
  // order above, empty token texts left out, no trailing newline.
  std::string toJson() const;

  // Reads the JSON form back. Never fails: text that is not JSON gives an
  // empty token set; a member of the wrong kind is skipped; a point in time
  // that is neither RFC 3339 text nor null ends the reading there, leaving
  // the members that follow it in the text empty. Unknown members are ignored.
  static Response fromJson(std::string_view text);

  // True when now + `leeway` lies strictly after RefreshExpirationTime.
  bool refreshTokenExpired(std::chrono::seconds leeway, const Clock& clock = wallClock()) const;

  // Exchanges RefreshToken at the token endpoint of `keycloakDomain` (already
  // normalised) and `realm` for a new verified token set, which is also
  // stored in the cache under the key of `keycloakDomain`, `realm`, `name`
  // and this set's Scopes. `clientID`, when not empty, is sent as
  // "client_id". Fails without sending anything with "no refresh token
  // found" or "refresh token expired" (within 10 seconds); otherwise with
  // "refresh request failed: <cause>", the JSON reader's error, the key-set
  // fetch's errors, "unexpected token format" (this set has no claims, or a
  // "nonce" that is no text) or processCodeResponse's errors. The new ID
  // token may lack a "nonce"; one it carries must be this set's ("invalid
  // nonce"), and a set without one takes a successor without one only. This
  // set is never changed.
  std::expected<Response, std::string> Refresh(std::string_view keycloakDomain, std::string_view realm,
                                               std::string_view name, std::string_view clientID,
                                               const Clock& clock = wallClock()) const;

  // Refresh, the new set kept in `store` rather than in the file store.
  std::expected<Response, std::string> Refresh(std::string_view keycloakDomain, std::string_view realm,
                                               std::string_view name, std::string_view clientID, TokenStore& store,
                                               const Clock& clock = wallClock()) const;

  friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace tesselctl::auth
