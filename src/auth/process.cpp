/*
 * Turns a decoded provider answer into a Response in a fixed order: the provider's refusal first,
 * then the ID token's claims through parseClaimsFromToken, then the nonce, and only after these
 * the fields are copied. The first failure ends the work with its message, so a partly filled
 * Response is not returned. Both flows share checkNonce and secondsAfter, while parseSeconds
 * serves the implicit flow, whose lifetime arrives as text. The caller's `now` is the one instant
 * used for the token check and the expiry times.
 */
#include "process.hpp"

#include <charconv>
#include <limits>

#include "jwt.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::auth {
namespace {

// The claims' nonce must be a text equal to `expected`, byte for byte. Under
// NonceClaim::MayBeAbsent a token without one passes: an ID token issued on
// refresh need not repeat the login's nonce (Keycloak 25 and later leave it
// out), but one that carries a nonce must carry the login's.
std::expected<void, std::string> checkNonce(const ClaimMap& claims, std::optional<std::string_view> expected,
                                            NonceClaim rule) {
  auto it = claims.find("nonce");
  if (it == claims.end() && rule == NonceClaim::MayBeAbsent) {
    return {};
  }
  // asString gives null for a claim that is not text, so this test must come before the
  // dereference below.
  if (it == claims.end() || it->second.asString() == nullptr) {
    return std::unexpected(std::string("unexpected token format"));
  }
  if (!expected || *it->second.asString() != *expected) {
    return std::unexpected(std::string("invalid nonce"));
  }
  return {};
}

// Decimal digits with an optional sign, within the signed 32-bit range.
std::expected<std::int32_t, std::string> parseSeconds(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars accepts a minus sign of its own, so the first character is checked too: "--5" would
  // otherwise lose one sign here, be read as -5 and come out as 5.
  const bool allDigits =
      !digits.empty() && digits[0] >= '0' && digits[0] <= '9' && end == digits.data() + digits.size();
  if (!allDigits || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::unexpected("\"" + std::string(text) + "\" is not a decimal integer");
  }
  // The digits alone give a value of zero or more, so the negation cannot overflow. "-2147483648"
  // passes through 2147483648, which needs the 64-bit type, and ends exactly on the lower limit.
  if (negative) {
    value = -value;
  }
  // On overflow from_chars leaves `value` at 0, so the error code has to be tested as well; a
  // number of twenty digits would otherwise pass as 0.
  if (ec == std::errc::result_out_of_range || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("\"" + std::string(text) + "\" is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

json::Timestamp secondsAfter(std::chrono::system_clock::time_point now, std::int32_t seconds) {
  return json::Timestamp::local(now + std::chrono::seconds(seconds));
}

}  // namespace

std::expected<Response, std::string> processImplicitResponse(const keycloakImplicitResponse& resp, const KeySet& jwks,
                                                             std::string_view nonce, const ScopeList& scopes,
                                                             std::chrono::system_clock::time_point now) {
  if (!resp.Error.empty()) {
    return std::unexpected("keycloak returned with an error:\n" + console::serverMessage(resp.Error));
  }
  auto claims = parseClaimsFromToken(resp.IDToken, jwks, now);
  if (!claims) {
    return std::unexpected(claims.error());
  }
  if (auto ok = checkNonce(*claims, nonce, NonceClaim::Required); !ok) {
    return std::unexpected(ok.error());
  }
  auto expiresIn = parseSeconds(resp.ExpiresIn);
  if (!expiresIn) {
    return std::unexpected("error parsing expires_in of keycloak response: " + expiresIn.error());
  }
  Response r;
  r.AccessToken = resp.Token;
  r.TokenExpirationTime = secondsAfter(now, *expiresIn);
  r.IDToken = resp.IDToken;
  r.Claims = std::move(*claims);
  r.Scopes = scopes;
  return r;
}

std::expected<Response, std::string> processCodeResponse(const keycloakCodeResponse& resp, const KeySet& jwks,
                                                         std::optional<std::string_view> nonce, const ScopeList& scopes,
                                                         std::chrono::system_clock::time_point now, NonceClaim rule) {
  if (!resp.Error.empty()) {
    return std::unexpected("keycloak returned with an error: " + console::serverMessage(resp.Error));
  }
  auto claims = parseClaimsFromToken(resp.IDToken, jwks, now);
  if (!claims) {
    return std::unexpected("failed parsing id-token: " + claims.error());
  }
  if (auto ok = checkNonce(*claims, nonce, rule); !ok) {
    return std::unexpected(ok.error());
  }
  Response r;
  r.RefreshToken = resp.RefreshToken;
  // The lifetimes are already integers here. One that was absent from the answer was decoded as 0
  // and gives an expiry equal to `now`.
  r.RefreshExpirationTime = secondsAfter(now, resp.RefreshExpiresIn);
  r.AccessToken = resp.Token;
  r.TokenExpirationTime = secondsAfter(now, resp.ExpiresIn);
  r.IDToken = resp.IDToken;
  r.Claims = std::move(*claims);
  r.Scopes = scopes;
  return r;
}

}  // namespace tesselctl::auth
