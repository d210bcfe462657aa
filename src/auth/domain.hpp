// The identity provider's address: how the configured domain is normalised
// and checked, and how the realm's endpoint addresses are formed from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tesselctl::auth {

// Whether plain http may be used (the client's insecure setting).
enum class HttpOnly { No, Yes };

// The text secureDomain gives for `rawurl` when it accepts it: without
// HttpOnly an http:// address is upgraded and a bare host gets https://; with
// it a bare host gets http://. Nothing is parsed or checked.
std::string normalizedDomain(std::string_view rawurl, HttpOnly httpOnly);

// Normalises `rawurl` (normalizedDomain): without HttpOnly an http:// address is upgraded and a
// bare host gets https://; with it a bare host gets http://. The result must
// parse as a URL (the parser's error is given unchanged) and be https, or
// plain http to the local machine only: the host "localhost", "127.0.0.1" or
// "[::1]", with any port. Other hosts fail with "insecure (http) can only be
// used on localhost". Gives the normalised text itself, not a re-serialised
// form of the parsed URL.
std::expected<std::string, std::string> secureDomain(std::string_view rawurl, HttpOnly httpOnly);

// domain + "/auth/realms/" + realm + "/protocol/openid-connect"; the realm is
// inserted as it is, without escaping.
std::string endpointBase(std::string_view domain, std::string_view realm);

// The authorization endpoint (browser login).
std::string authorizationEndpoint(std::string_view domain, std::string_view realm);

// The token endpoint (code exchange and refresh).
std::string tokenEndpoint(std::string_view domain, std::string_view realm);

// The key-set endpoint.
std::string keySetEndpoint(std::string_view domain, std::string_view realm);

// The device authorization endpoint (device login).
std::string deviceAuthorizationEndpoint(std::string_view domain, std::string_view realm);

// The token revocation endpoint (logout with a refresh token).
std::string revocationEndpoint(std::string_view domain, std::string_view realm);

// The end-session endpoint (logout with an ID token only).
std::string endSessionEndpoint(std::string_view domain, std::string_view realm);

}  // namespace tesselctl::auth
