// Ending a login at the identity provider, so that its tokens stop working
// there too and not only on this machine.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "response.hpp"

namespace tesselctl::auth {

// Ends the login of `tokens` at `keycloakDomain` (normalised and checked)
// and `realm` for client `clientID`: a refresh token that has not expired is
// revoked (RFC 7009, token_type_hint "refresh_token"); otherwise an ID token
// ends the session as id_token_hint. Errors: "could not reach the identity
// provider: <cause>" (no answer), "the identity provider refused to end the
// session: <description or status>". A set with neither ends nothing.
std::expected<void, std::string> endSession(std::string_view keycloakDomain, std::string_view realm,
                                            std::string_view clientID, const Response& tokens);

}  // namespace tesselctl::auth
