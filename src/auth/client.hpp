// The entry point of the authentication client: a Client record describes
// what to log in to, Authenticate gives a verified token set, the cheapest
// way first (the token cache, a refresh, then the browser login).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "login.hpp"
#include "response.hpp"

namespace tesselctl::auth {

// The settings of one authentication client. Authenticate writes its
// defaults and the normalised domain into the record, so afterwards it holds
// the values actually used. One record serves one call at a time.
struct Client {
  auth::Flow Flow = auth::Flow::ImplicitFlow;
  std::string Name;            // the client id at the provider
  std::vector<int> Ports;      // callback ports, in order of preference; none: the login fails
  std::string KeycloakDomain;  // empty: the build's identity provider
  std::string Realm;           // empty: the build's realm
  bool DisableDialog = false;  // true: the login prints no URL and instruction
  bool Insecure = false;       // true: plain http is allowed (to the local machine only)

  // A verified token set for `scopes` ("openid" added when missing): a usable
  // one from the cache without any network access; else a refreshed one;
  // else one from the browser login. Errors: secureDomain's, the key-set
  // fetch's, "invalid keycloakDomain cannot contain any % signs", and the
  // browser login's. A cache that cannot be read or written and a failed
  // refresh are not reported.
  std::expected<Response, std::string> Authenticate(std::vector<std::string> scopes);
};

// `scopes` with "openid" appended unless an element equals it exactly.
std::vector<std::string> ensureOpenIdScopeIsPresent(std::vector<std::string> scopes);

}  // namespace tesselctl::auth
