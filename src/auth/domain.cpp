/*
 * Turns a configured identity provider address into a URL text with a scheme, refuses plain http
 * to other machines, and forms the realm's endpoint URLs from it. The endpoint functions only join
 * text, so their domain needs its scheme beforehand, as secureDomain's result has.
 */
#include "domain.hpp"

#include "net/url.hpp"
#include "util/loopback.hpp"

namespace tesselctl::auth {

std::string normalizedDomain(std::string_view rawurl, HttpOnly httpOnly) {
  std::string text(rawurl);
  if (httpOnly == HttpOnly::No && !text.starts_with("https://")) {
    if (text.starts_with("http://")) {
      text.erase(0, 7);
    }
    text.insert(0, "https://");
  }
  if (httpOnly == HttpOnly::Yes && !text.starts_with("http://")) {
    text.insert(0, "http://");
  }
  return text;
}

std::expected<std::string, std::string> secureDomain(std::string_view rawurl, HttpOnly httpOnly) {
  std::string text = normalizedDomain(rawurl, httpOnly);
  // Parsing comes after normalising because a bare host such as "localhost:8080" has no scheme
  // yet, and the test below reads both scheme and host.
  auto parts = net::url::parse(text);
  if (!parts) {
    return std::unexpected(parts.error());
  }
  // Plain http is only safe when the peer is this machine. A prefix test on
  // the host would also let "localhost.attacker.example" through.
  if (loopback::isOwnName(parts->host) || parts->scheme == "https") {
    return text;
  }
  return std::unexpected(std::string("insecure (http) can only be used on localhost"));
}

std::string endpointBase(std::string_view domain, std::string_view realm) {
  // The copy lets the appends below work on own storage, as the view cannot be changed.
  std::string out(domain);
  out += "/auth/realms/";
  out += realm;
  out += "/protocol/openid-connect";
  return out;
}

std::string authorizationEndpoint(std::string_view domain, std::string_view realm) {
  return endpointBase(domain, realm) + "/auth";
}

std::string tokenEndpoint(std::string_view domain, std::string_view realm) {
  return endpointBase(domain, realm) + "/token";
}

std::string keySetEndpoint(std::string_view domain, std::string_view realm) {
  return endpointBase(domain, realm) + "/certs";
}

std::string deviceAuthorizationEndpoint(std::string_view domain, std::string_view realm) {
  return endpointBase(domain, realm) + "/auth/device";
}

std::string revocationEndpoint(std::string_view domain, std::string_view realm) {
  return endpointBase(domain, realm) + "/revoke";
}

std::string endSessionEndpoint(std::string_view domain, std::string_view realm) {
  return endpointBase(domain, realm) + "/logout";
}

}  // namespace tesselctl::auth
