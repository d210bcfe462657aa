#include "client.hpp"

#include <algorithm>
#include <iostream>

#include "cache.hpp"
#include "device_login.hpp"
#include "domain.hpp"
#include "jwks.hpp"
#include "tesselctl/config.hpp"

namespace tesselctl::auth {

std::vector<std::string> ensureOpenIdScopeIsPresent(std::vector<std::string> scopes) {
  if (std::find(scopes.begin(), scopes.end(), "openid") == scopes.end()) {
    scopes.emplace_back("openid");
  }
  return scopes;
}

Client::Request Client::PrepareRequest(std::vector<std::string> scopes) {
  if (KeycloakDomain.empty()) {
    KeycloakDomain = config::kKeycloakUrl;
  }
  if (Realm.empty()) {
    Realm = config::kKeycloakRealm;
  }
  Request request;
  request.domain = normalizedDomain(KeycloakDomain, Insecure ? HttpOnly::Yes : HttpOnly::No);
  request.scopes = ensureOpenIdScopeIsPresent(std::move(scopes));
  request.hash = requestHash(request.domain, Realm, Name, request.scopes);
  return request;
}

std::optional<Response> Client::CachedLogin(std::vector<std::string> scopes) {
  const Request request = PrepareRequest(std::move(scopes));
  CacheLookup cached = readCache(request.hash);
  if (!cached.response) {
    return std::nullopt;
  }
  if (cached.usable) {
    return std::move(cached.response);
  }
  const Response& r = *cached.response;
  if (!r.RefreshToken.empty() && !r.refreshTokenExpired(std::chrono::seconds(10))) {
    return std::move(cached.response);
  }
  return std::nullopt;
}

std::expected<bool, std::string> Client::ForgetLogin(std::vector<std::string> scopes) {
  const Request request = PrepareRequest(std::move(scopes));
  return removeCacheFile(request.hash);
}

std::expected<Response, std::string> Client::Authenticate(std::vector<std::string> scopes) {
  const HttpOnly httpOnly = Insecure ? HttpOnly::Yes : HttpOnly::No;
  Request request = PrepareRequest(std::move(scopes));
  const std::string domain = request.domain;
  scopes = std::move(request.scopes);
  const std::string hash = request.hash;
  const CacheLookup cached = readCache(hash);

  // Checking the domain loads the URL parser (libcurl, some thirty shared
  // objects), which would cost a cache hit more than everything else. A
  // usable https entry needs no check: it was written by a login under this
  // very domain, which passed it then. Plain http is checked every time.
  if (cached.response && cached.usable && domain.starts_with("https://")) {
    KeycloakDomain = domain;
    return *cached.response;
  }
  auto checked = secureDomain(domain, httpOnly);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  KeycloakDomain = domain;

  if (cached.response) {
    if (cached.usable) {
      return *cached.response;
    }
    // A failed refresh only means a new login.
    if (auto refreshed = cached.response->Refresh(KeycloakDomain, Realm, Name, Name)) {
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
  if (Login == LoginStep::DeviceCode) {
    return deviceLogin(DeviceLoginInputs{.keycloakDomain = KeycloakDomain,
                                         .realm = Realm,
                                         .name = Name,
                                         .scopes = std::move(scopes),
                                         .jwks = std::move(*jwks),
                                         .hash = hash},
                       std::cout);
  }
  return browserLogin(LoginInputs{.keycloakAuthURL = authorizationEndpoint(KeycloakDomain, Realm),
                                  .keycloakDomain = KeycloakDomain,
                                  .realm = Realm,
                                  .flow = Flow,
                                  .name = Name,
                                  .ports = Ports,
                                  .dialog = DisableDialog ? Dialog::Disabled : Dialog::Shown,
                                  .scopes = std::move(scopes),
                                  .jwks = std::move(*jwks),
                                  .hash = hash,
                                  .timeout = kLoginTimeout});
}

}  // namespace tesselctl::auth
