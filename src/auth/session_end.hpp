// Ending a login at the identity provider, so that its tokens stop working
// there too and not only on this machine.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "response.hpp"

namespace tesselctl::auth {

// How endSession ended the login.
enum class SessionEnd {
  Revoked,       // the refresh token was revoked at the revocation endpoint
  EndedSession,  // the session was ended at the end-session endpoint, the ID token as hint
  NothingToEnd,  // the set holds neither a live refresh token nor an ID token
};

// Ends the login of `tokens` at `keycloakDomain` (normalised and checked)
// and `realm` for client `clientID`: a refresh token that has not expired is
// revoked (RFC 7009, token_type_hint "refresh_token"); otherwise an ID token
// ends the session as id_token_hint. Errors: "could not reach the identity
// provider: <cause>" (no answer), "the identity provider refused to end the
// session: <description or status>".
std::expected<SessionEnd, std::string> endSession(std::string_view keycloakDomain, std::string_view realm,
                                                  std::string_view clientID, const Response& tokens);

}  // namespace tesselctl::auth
