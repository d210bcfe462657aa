// The entry point of the authentication client: a Client record describes
// what to log in to, Authenticate gives a verified token set, the cheapest
// way first (the token store, a refresh, then the login step).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "login.hpp"
#include "response.hpp"
#include "token_store.hpp"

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
  // Where token sets are found, kept and forgotten, owned by the record's
  // caller; none: the file store (the token cache under the user's home).
  TokenStore* Store = nullptr;
  // What runs when the store and a refresh do not serve, owned by the
  // record's caller; none: the browser login (DeviceLoginStep: the device
  // login).
  LoginStep* Login = nullptr;

  // A verified token set for `scopes` ("openid" added when missing): a usable
  // one from the store without any network access; else a refreshed one;
  // else one from the login step. Errors: secureDomain's, the key-set
  // fetch's, "invalid keycloakDomain cannot contain any % signs", and the
  // login step's. A store that cannot be read or written and a failed
  // refresh are not reported.
  std::expected<Response, std::string> Authenticate(std::vector<std::string> scopes);

  // The usable token set that Authenticate would give for `scopes` without
  // any network access, if the store holds one; no refresh, no login. A set
  // for plain http to another machine is never usable.
  std::optional<Response> Cached(std::vector<std::string> scopes);

  // The token set the store keeps for `scopes`, usable or not, as it was
  // kept; none when there is none. No network access.
  std::optional<Response> Kept(std::vector<std::string> scopes);

  // The set a call for `scopes` goes on with without a new login, read
  // without any network access: Cached's, else a kept set whose refresh
  // token has not expired (within 10 seconds), which a refresh would renew.
  std::optional<Response> LoggedIn(std::vector<std::string> scopes);

  // Forgets the token set for `scopes`, usable or not; none kept is no error.
  // The error is the store's.
  std::expected<void, std::string> Forget(std::vector<std::string> scopes);
};

// `scopes` with "openid" appended unless an element equals it exactly.
std::vector<std::string> ensureOpenIdScopeIsPresent(std::vector<std::string> scopes);

}  // namespace tesselctl::auth
