#include "client.hpp"

#include <algorithm>

#include "cache.hpp"
#include "domain.hpp"
#include "jwks.hpp"
#include "tesselctl/config.hpp"

namespace tesselctl::auth {
namespace {

// What every question about one token request starts from: the record's
// defaults written into it, the normalised domain, the scopes with "openid"
// and the store's key.
struct Request {
  HttpOnly httpOnly;
  std::string domain;
  std::vector<std::string> scopes;
  std::string key;
};

Request requestOf(Client& client, std::vector<std::string> scopes) {
  if (client.KeycloakDomain.empty()) {
    client.KeycloakDomain = config::kKeycloakUrl;
  }
  if (client.Realm.empty()) {
    client.Realm = config::kKeycloakRealm;
  }
  const HttpOnly httpOnly = client.Insecure ? HttpOnly::Yes : HttpOnly::No;
  std::string domain = normalizedDomain(client.KeycloakDomain, httpOnly);
  scopes = ensureOpenIdScopeIsPresent(std::move(scopes));
  std::string key = requestHash(domain, client.Realm, client.Name, scopes);
  return {httpOnly, std::move(domain), std::move(scopes), std::move(key)};
}

TokenStore& storeOf(const Client& client) { return storeOr(client.Store); }

enum class Refreshable { No, Yes };

// The kept set for `scopes` if it serves without network: usable, or with
// `Refreshable::Yes` also one whose refresh token still lives. One read of
// the store. As in Authenticate, only plain http is checked, and it only for
// this machine (the URL parser alone).
std::optional<Response> cachedSet(Client& client, std::vector<std::string> scopes, Refreshable refreshable) {
  const Request request = requestOf(client, std::move(scopes));
  CacheLookup cached = lookUp(storeOf(client), request.key);
  if (!cached.response) {
    return std::nullopt;
  }
  const bool renewable = refreshable == Refreshable::Yes && !cached.response->RefreshToken.empty() &&
                         !cached.response->refreshTokenExpired(std::chrono::seconds(10));
  if (!cached.usable && !renewable) {
    return std::nullopt;
  }
  if (!request.domain.starts_with("https://") && !secureDomain(request.domain, request.httpOnly)) {
    return std::nullopt;
  }
  client.KeycloakDomain = request.domain;
  return std::move(cached.response);
}

}  // namespace

std::vector<std::string> ensureOpenIdScopeIsPresent(std::vector<std::string> scopes) {
  if (std::find(scopes.begin(), scopes.end(), "openid") == scopes.end()) {
    scopes.emplace_back("openid");
  }
  return scopes;
}

std::expected<Response, std::string> Client::Authenticate(std::vector<std::string> scopes) {
  Request request = requestOf(*this, std::move(scopes));
  TokenStore& store = storeOf(*this);
  const CacheLookup cached = lookUp(store, request.key);

  // Checking the domain loads the URL parser (libcurl, some thirty shared
  // objects), which would cost a cache hit more than everything else. A
  // usable https entry needs no check: it was written by a login under this
  // very domain, which passed it then. Plain http is checked every time.
  if (cached.response && cached.usable && request.domain.starts_with("https://")) {
    KeycloakDomain = request.domain;
    return *cached.response;
  }
  auto checked = secureDomain(request.domain, request.httpOnly);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  KeycloakDomain = request.domain;

  if (cached.response) {
    if (cached.usable) {
      return *cached.response;
    }
    // A failed refresh only means a new login.
    if (auto refreshed = cached.response->Refresh(KeycloakDomain, Realm, Name, Name, store)) {
      return refreshed;
    }
  }

  auto jwks = getKeycloakJwks(KeycloakDomain, Realm);
  if (!jwks) {
    return std::unexpected(jwks.error());
  }
  if (KeycloakDomain.find('%') != std::string::npos) {
    return std::unexpected(std::string("invalid keycloakDomain cannot contain any % signs"));
  }
  BrowserLoginStep browser;
  LoginStep& login = Login != nullptr ? *Login : browser;
  return login.logIn(LoginInputs{.keycloakAuthURL = authorizationEndpoint(KeycloakDomain, Realm),
                                 .keycloakDomain = KeycloakDomain,
                                 .realm = Realm,
                                 .flow = Flow,
                                 .name = Name,
                                 .ports = Ports,
                                 .dialog = DisableDialog ? Dialog::Disabled : Dialog::Shown,
                                 .scopes = std::move(request.scopes),
                                 .jwks = std::move(*jwks),
                                 .hash = request.key,
                                 .timeout = kLoginTimeout,
                                 .store = &store});
}

std::optional<Response> Client::Cached(std::vector<std::string> scopes) {
  return cachedSet(*this, std::move(scopes), Refreshable::No);
}

std::optional<Response> Client::Kept(std::vector<std::string> scopes) {
  const Request request = requestOf(*this, std::move(scopes));
  KeycloakDomain = request.domain;
  return storeOf(*this).find(request.key);
}

std::optional<Response> Client::LoggedIn(std::vector<std::string> scopes) {
  return cachedSet(*this, std::move(scopes), Refreshable::Yes);
}

std::expected<void, std::string> Client::Forget(std::vector<std::string> scopes) {
  const Request request = requestOf(*this, std::move(scopes));
  KeycloakDomain = request.domain;
  return storeOf(*this).forget(request.key);
}

}  // namespace tesselctl::auth
