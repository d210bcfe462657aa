// The values a browser login makes for itself: the nonce that ties the ID
// token to this login, the PKCE verifier and challenge, and the
// authorization URL's query.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tesselctl::auth {

// `url` followed by "?" and the pairs "key=value" joined by "&", neither
// keys nor values escaped ("+" stays a plus sign, which the provider reads as
// a blank); `url` unchanged for no parameters. Receivers must not depend on
// the order of the pairs.
// `scopes` in one text, `separator` between them ('+' in an authorization
// URL's query as the provider reads it, ' ' in a form).
std::string joinScopes(const std::vector<std::string>& scopes, char separator);

std::string setURLParams(std::string_view url, const std::map<std::string, std::string>& params);

// 32 bytes from the cryptographic random source in base64url with "=" fill:
// 44 characters, the last one "=". The error is the random source's.
std::expected<std::string, std::string> generateNonce();

// A PKCE code verifier: 32 random bytes in base64url without fill, 43
// characters. The error is the random source's.
std::expected<std::string, std::string> createVerifier();

// The PKCE challenge of `verifier` by the method S256: base64url without
// fill of the SHA-256 digest of its characters, 43 characters. The error is
// the digest's ("computing the code challenge failed: ...").
std::expected<std::string, std::string> createChallenge(std::string_view verifier);

}  // namespace tesselctl::auth
