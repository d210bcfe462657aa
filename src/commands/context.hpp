// Request authorization: the context that push and check call the registry
// with, carrying the user's bearer token and the role chosen for the call.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/client.hpp"
#include "request_context.hpp"
#include "util/json.hpp"

namespace tesselctl::commands {

// The identity provider's client that stands for the registry's back end;
// the user's roles for it decide what a call may do.
inline constexpr std::string_view kBackendClientID = "kiv_prod_tessel_backend";

// Role name to the name shown in the role prompt. A role without a row is
// shown with an empty name.
const std::map<std::string, std::string, std::less<>>& groupMapping();

// The role names of `claims` at resource_access / `clientID` / roles, in
// their order there; elements that are not texts are skipped. Empty when
// any of these is missing or of another kind.
std::vector<std::string> rolesForClient(std::string_view clientID, const json::Value::Object& claims);

// The display name of `role` in groupMapping; empty for a role without a row.
std::string displayName(const std::string& role);

// Reads the answer to the role prompt from `in`: white space (blank lines
// included) is skipped, a whole number read and the rest of its line ignored
// ("1x", "2 foo", " 2\r" choose 1, 2, 2). An answer without a leading number
// or out of range is asked again on `out` ("please answer with a number
// from 1 to <n>"); the third wrong answer ends the run (FatalError "no group
// chosen: the answer must be a number from 1 to <n>"), as does the end of
// the input ("no group chosen: the input ended"). Gives the chosen role.
std::string chooseRole(std::istream& in, std::ostream& out, const std::vector<std::string>& roles);

// The authentication client the registry's calls log in with: the
// program's client id and callback ports, the device login with
// --use-device-code, everything else the client's defaults. The scopes its token sets are asked for are
// registryScopes(). What a command asks about the login ("who is logged in", "log out") it asks of this record
// (auth::Client::LoggedIn, Kept, Forget).
auth::Client registryAuthClient();
// The scopes of the registry's token sets; made when asked, so that a run that logs nobody in builds none.
inline std::vector<std::string> registryScopes() { return {"profile"}; }

// With --noauth an empty context. Otherwise logs the user in (from the token
// cache, by a refresh, in the browser or with --use-device-code by the
// device login), lets the user choose a role when
// the token grants several, and gives a context carrying "authorization" =
// "bearer <access token>" and "SELECTEDROLE" = the role. Every failure ends
// the run (FatalError): "could not perform authentication:\n<error>", "you
// have no access role for tessel", or a role prompt left without a valid
// answer.
RequestContext getContextWithAuth();

}  // namespace tesselctl::commands
