// Turning the provider's answers into verified token sets.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jwks.hpp"
#include "provider_answers.hpp"
#include "response.hpp"

namespace tesselctl::auth {

using ScopeList = std::optional<std::vector<std::string>>;

// Whether an ID token must carry a "nonce" claim: always after a browser
// login; on refresh it may lack one (OpenID Connect Core 1.0, section 12.2),
// and after a device login, which sends none, too.
enum class NonceClaim { Required, MayBeAbsent };

// The token set of an implicit-flow login, read at `now`. Errors in order:
// "keycloak returned with an error:\n<description>"; the verifier's own
// message (parseClaimsFromToken); "unexpected token format" (no text
// "nonce"); "invalid nonce"; "error parsing expires_in of keycloak response:
// <reason>". The set has no refresh token.
std::expected<Response, std::string> processImplicitResponse(
    const keycloakImplicitResponse& resp, const KeySet& jwks, std::string_view nonce, const ScopeList& scopes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The token set of a token-endpoint answer (code exchange or refresh), read
// at `now`. Errors in order: "keycloak returned with an error: <description>";
// "failed parsing id-token: <verifier's message>"; "unexpected token
// format" (a "nonce" that is no text, or none under NonceClaim::Required);
// "invalid nonce" (one that differs from `nonce`, or any when `nonce` is
// empty).
std::expected<Response, std::string> processCodeResponse(
    const keycloakCodeResponse& resp, const KeySet& jwks, std::optional<std::string_view> nonce,
    const ScopeList& scopes, std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    NonceClaim rule = NonceClaim::Required);

}  // namespace tesselctl::auth
