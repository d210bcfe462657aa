/*
 * Produces the values a login request carries: joined scopes, a query string, a nonce, and a
 * verifier with its challenge. Nonce and verifier each draw 32 fresh bytes from OpenSSL's random
 * source, and the challenge is derived from the verifier's text, so the same verifier must be kept
 * for the code exchange.
 */
#include "login_values.hpp"

#include <array>
#include <limits>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base64url.hpp"

namespace tesselctl::auth {
namespace {

// Takes the oldest entry off OpenSSL's error queue for this thread, so a second call gives a
// different text.
std::string openSslErrorText() {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  return text.data();
}

std::expected<std::string, std::string> randomBytes(std::size_t count) {
  // RAND_bytes takes its count as an int; without this check the cast below could change a large
  // count.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("reading the random source failed: too many bytes asked for"));
  }
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::unexpected("reading the random source failed: " + openSslErrorText());
  }
  return bytes;
}

}  // namespace

std::string joinScopes(const std::vector<std::string>& scopes, char separator) {
  std::string out;
  for (const auto& scope : scopes) {
    // Testing the output instead of an index avoids a leading separator: "openid" and "email" with
    // '+' give "openid+email".
    if (!out.empty()) {
      out += separator;
    }
    out += scope;
  }
  return out;
}

// Keys and values are inserted unescaped, so a '+' joining scopes stays a '+'. The map puts keys
// in sorted order, and an empty map leaves the URL unchanged.
std::string setURLParams(std::string_view url, const std::map<std::string, std::string>& params) {
  std::string out(url);
  char separator = '?';
  for (const auto& [key, value] : params) {
    out += separator;
    out += key;
    out += '=';
    out += value;
    separator = '&';
  }
  return out;
}

std::expected<std::string, std::string> generateNonce() {
  auto bytes = randomBytes(32);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return base64URLEncodePadded(*bytes);
}

std::expected<std::string, std::string> createVerifier() {
  auto bytes = randomBytes(32);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  // Without padding, 32 bytes give 43 characters, the shortest verifier PKCE allows; '=' is not
  // among its permitted characters.
  return base64URLEncode(*bytes);
}

std::expected<std::string, std::string> createChallenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A failed digest (no SHA-256 in a restricted library) leaves the buffer
  // unset: no challenge is better than one made of it.
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    return std::unexpected("computing the code challenge failed: " + openSslErrorText());
  }
  // Only the 32 digest bytes are encoded, not the whole larger buffer.
  return base64URLEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace tesselctl::auth
