// The entry point of the authentication client: a Client record describes
// what to log in to, Authenticate gives a verified token set, the cheapest
// way first (the token cache, a refresh, then the browser login or the
// device login).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cache.hpp"
#include "login.hpp"
#include "response.hpp"

namespace tesselctl::auth {

// How Authenticate logs in anew when neither the cache nor a refresh serves.
enum class LoginStep {
  Browser,     // the browser login on a loopback callback (login.hpp)
  DeviceCode,  // the device login: a code typed in a browser anywhere (device_login.hpp)
};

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
  LoginStep Login = LoginStep::Browser;

  // The token request that Authenticate makes for `scopes`, and where its
  // set is cached: writes the defaults into the record as Authenticate does.
  // Needs no network.
  struct Request {
    std::string domain;  // normalised, not checked
    std::vector<std::string> scopes;  // with "openid"
    std::string hash;    // the cache key
  };
  Request PrepareRequest(std::vector<std::string> scopes);

  // A verified token set for `scopes` ("openid" added when missing): a usable
  // one from the cache without any network access; else a refreshed one;
  // else one from the browser login. Errors: secureDomain's, the key-set
  // fetch's, "invalid keycloakDomain cannot contain any % signs", and the
  // browser login's (or the device login's, with LoginStep::DeviceCode). A
  // cache that cannot be read or written and a failed refresh are not
  // reported.
  std::expected<Response, std::string> Authenticate(std::vector<std::string> scopes);

  // The cached token set Authenticate would start from for `scopes`, read
  // without any network access: none when there is no entry, or when
  // neither its ID token is usable nor its refresh token unexpired (a
  // refresh could not bring it back).
  std::optional<Response> CachedLogin(std::vector<std::string> scopes);

  // Removes the cache entry of `scopes`. Gives whether there was one; the
  // error says why an entry could not be removed.
  std::expected<bool, std::string> ForgetLogin(std::vector<std::string> scopes);
};

// `scopes` with "openid" appended unless an element equals it exactly.
std::vector<std::string> ensureOpenIdScopeIsPresent(std::vector<std::string> scopes);

}  // namespace tesselctl::auth
