// Who a token set stands for, as `login` and `whoami` print it.
#pragma once

#include <iosfwd>

#include "auth/response.hpp"

namespace tesselctl::commands {

// Prints three lines: "logged in as <user>" (preferred_username, else email,
// else sub, from the ID token's claims), "roles for the registry: <display
// name> (<role>), ..." ("none" without any) and "the login holds until
// <RFC 3339 time>" (the refresh token's limit, or the access token's when
// there is no refresh token). No token is ever printed.
void printLoginSummary(std::ostream& out, const auth::Response& tokens);

}  // namespace tesselctl::commands
