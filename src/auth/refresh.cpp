/*
 * Exchanges a stored refresh token for a new verified token set and keeps that set in a store. The
 * local checks come first, then the request to the token endpoint, the decoding of its answer, the
 * fetch of the key set and the verification by processCodeResponse. The store is touched only
 * after verification has succeeded, so a failed refresh leaves the stored entry as it was.
 */
#include <map>
#include <optional>

#include "cache.hpp"
#include "domain.hpp"
#include "jwks.hpp"
#include "process.hpp"
#include "response.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "token_store.hpp"

namespace tesselctl::auth {

std::expected<Response, std::string> Response::Refresh(std::string_view keycloakDomain, std::string_view realm,
                                                       std::string_view name, std::string_view clientID,
                                                       const Clock& clock) const {
  return Refresh(keycloakDomain, realm, name, clientID, fileTokenStore(), clock);
}

std::expected<Response, std::string> Response::Refresh(std::string_view keycloakDomain, std::string_view realm,
                                                       std::string_view name, std::string_view clientID,
                                                       TokenStore& store, const Clock& clock) const {
  if (RefreshToken.empty()) {
    return std::unexpected(std::string("no refresh token found"));
  }
  if (refreshTokenExpired(std::chrono::seconds(10), clock)) {
    return std::unexpected(std::string("refresh token expired"));
  }
  // The values go in raw, because encodeForm does the escaping; escaping them here as well would
  // change the token that is sent.
  std::map<std::string, std::string> form{{"grant_type", "refresh_token"}, {"refresh_token", RefreshToken}};
  if (!clientID.empty()) {
    form.emplace("client_id", std::string(clientID));
  }
  auto answer = net::http::postForm(tokenEndpoint(keycloakDomain, realm), net::url::encodeForm(form));
  if (!answer) {
    return std::unexpected("refresh request failed: " + answer.error().text);
  }
  // The provider's refusals come with an error status and a description in
  // the body; processCodeResponse reports the description.
  auto decoded = decodeCodeResponse(answer->body);
  if (!decoded) {
    return std::unexpected(decoded.error());
  }
  auto jwks = getKeycloakJwks(keycloakDomain, realm);
  if (!jwks) {
    return std::unexpected(jwks.error());
  }
  // The expected nonce is the login's. A set that came from an earlier
  // refresh may hold none; its successor must then carry none either.
  if (!Claims) {
    return std::unexpected(std::string("unexpected token format"));
  }
  // The view points into this set's Claims, which outlive the call below. Left without a value, it
  // makes checkNonce refuse a new token that carries a nonce.
  std::optional<std::string_view> nonce;
  if (auto it = Claims->find("nonce"); it != Claims->end()) {
    if (it->second.asString() == nullptr) {
      return std::unexpected(std::string("unexpected token format"));
    }
    nonce = *it->second.asString();
  }
  // The clock is read again after the network calls, so the new lifetimes count from the
  // processing of the answer and not from the start of the refresh.
  auto fresh = processCodeResponse(*decoded, *jwks, nonce, Scopes, clock(), NonceClaim::MayBeAbsent);
  if (!fresh) {
    return std::unexpected(fresh.error());
  }
  // The new set was given this set's Scopes, so the key computed here also fits the next refresh
  // of the same request.
  store.keep(requestHash(keycloakDomain, realm, name, Scopes), *fresh);
  return fresh;
}

}  // namespace tesselctl::auth
